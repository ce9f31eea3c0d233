/*
 * Loads an EDS from a path by reading the whole file in 64 KiB chunks, then handing the text to
 * readDataSheet. Every failure comes back as one message that starts with the path: opening,
 * reading, a file over 16 MiB, or bad content.
 */
#include "eds/file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "eds/reader.h"

namespace eds {
namespace {

constexpr std::size_t kMaxEdsBytes = 16 * 1024 * 1024;

}  // namespace

std::variant<DataSheet, std::string> loadDataSheet(const std::string& path) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             std::fclose);
  if (!file) return path + ": " + std::strerror(errno);
  std::string text;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    text.append(buffer, got);
    // Checked after each append, so reading stops as soon as the cap is passed rather than at the
    // end of a huge file.
    if (text.size() > kMaxEdsBytes) {
      return path + ": larger than " + std::to_string(kMaxEdsBytes / (1024 * 1024)) +
             " MiB: not an EDS";
    }
  }
  if (std::ferror(file.get())) return path + ": " + std::strerror(errno);
  auto read = readDataSheet(text);
  if (auto* error = std::get_if<ReadError>(&read)) return describe(*error, path);
  return std::move(std::get<DataSheet>(read));
}

}  // namespace eds
