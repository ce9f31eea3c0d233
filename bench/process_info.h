// Where the benchmark's helper programs lie, and how much CPU time a helper has used.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// The directory of the running benchmark, where the helper programs lie too.
inline std::string programDirectory() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  std::string text(path, static_cast<std::size_t>(length));
  return text.substr(0, text.rfind('/'));
}

// CPU time a process has used so far, all its threads, in seconds: the run time the scheduler
// accounts in nanoseconds (/proc/PID/task/*/schedstat) where the kernel offers it, else the
// clock ticks of /proc/PID/stat (user + system).
inline double cpuSeconds(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  double total = 0;
  bool haveSchedstat = false;
  if (DIR* tasks = opendir((base + "/task").c_str())) {
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      const std::string path = base + "/task/" + entry->d_name + "/schedstat";
      if (std::FILE* stat = std::fopen(path.c_str(), "r")) {
        unsigned long long ns = 0;
        if (std::fscanf(stat, "%llu", &ns) == 1) {
          total += static_cast<double>(ns) / 1e9;
          haveSchedstat = true;
        }
        std::fclose(stat);
      }
    }
    closedir(tasks);
  }
  if (haveSchedstat) return total;
  std::FILE* stat = std::fopen((base + "/stat").c_str(), "r");
  if (stat == nullptr) return 0;
  char text[2048];
  const std::size_t n = std::fread(text, 1, sizeof text - 1, stat);
  std::fclose(stat);
  text[n] = '\0';
  const std::string line(text);
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  // Fields after the name: state is field 3, utime 14, stime 15.
  unsigned long long utime = 0, stime = 0;
  std::size_t field = 3, at = close + 2;
  while (field < 14 && at < line.size()) {
    at = line.find(' ', at) + 1;
    ++field;
  }
  if (std::sscanf(line.c_str() + at, "%llu %llu", &utime, &stime) != 2) return 0;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
