/*
 * Finds kernel CAN interfaces by reading sysfs: each directory under sysfsRoot whose "type" file
 * holds 280 counts as CAN, the target of its "device/driver" symlink names the driver, and its
 * "ifindex" sets the order. listCanInterfaces does the one directory scan, and
 * findInterfaceByDriver and describeCanInterfaces walk its sorted result. isCanInterface and
 * driverCannotRestart look at a single named directory, and only after isPlainName has accepted
 * the name.
 */
#include "canbus/can_interfaces.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace canbus {
namespace {

namespace fs = std::filesystem;

constexpr int kArphrdCan = 280;

// Returns nullopt when the file is missing or does not start with an integer, so a directory
// without a readable "type" is never taken for CAN.
std::optional<int> readNumber(const fs::path& path) {
  std::ifstream in(path);
  int value = 0;
  if (in >> value) return value;
  return std::nullopt;
}

// The driver is the last component of the symlink's target; an interface without a device link (a
// virtual one) or with an unreadable link gets an empty string.
std::string driverOf(const fs::path& interfaceDir) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(interfaceDir / "device" / "driver", ec);
  if (ec) return {};
  return target.filename().string();
}

// Rejecting '/', "." and ".." keeps sysfsRoot / name exactly one directory below sysfsRoot, so a
// name cannot reach any other path.
bool isPlainName(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
}

}  // namespace

bool isCanInterface(std::string_view name, std::string_view sysfsRoot) {
  if (!isPlainName(name)) return false;
  return readNumber(fs::path(sysfsRoot) / fs::path(name) / "type") == kArphrdCan;
}

bool driverCannotRestart(std::string_view name, std::string_view kind, int restartError,
                         std::string_view sysfsRoot) {
  // The kernel's own refusal settles it before the name or kind is looked at.
  if (restartError == EOPNOTSUPP) return true;
  if (kind != "can" || !isPlainName(name)) return false;
  const fs::path dir = fs::path(sysfsRoot) / fs::path(name);
  std::error_code ec;
  if (!fs::exists(dir, ec)) return false;            // not known here: the kernel will tell
  if (!fs::exists(dir / "device", ec)) return true;  // no parent device: a serial-line adapter
  static constexpr std::array<std::string_view, 3> kWithoutRestart = {"gs_usb", "slcan", "can327"};
  const std::string driver = driverOf(dir);
  // An empty driver (no readable link) matches no entry, so it counts as restartable.
  return std::find(kWithoutRestart.begin(), kWithoutRestart.end(), driver) != kWithoutRestart.end();
}

std::vector<CanInterface> listCanInterfaces(std::string_view sysfsRoot) {
  std::vector<CanInterface> interfaces;
  std::error_code ec;
  // An iteration error ends the scan quietly, and the interfaces found so far are still returned.
  for (fs::directory_iterator it(fs::path(sysfsRoot), ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path dir = it->path();
    if (readNumber(dir / "type") != kArphrdCan) continue;
    interfaces.push_back(CanInterface{dir.filename().string(), driverOf(dir),
                                      readNumber(dir / "ifindex").value_or(0)});
  }
  std::sort(interfaces.begin(), interfaces.end(), [](const CanInterface& a, const CanInterface& b) {
    if (a.index != b.index) return a.index < b.index;
    if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();  // can2 < can10
    return a.name < b.name;
  });
  return interfaces;
}

std::optional<std::string> findInterfaceByDriver(std::string_view driver,
                                                 std::string_view sysfsRoot) {
  for (const CanInterface& interface : listCanInterfaces(sysfsRoot)) {
    if (interface.driver == driver) return interface.name;
  }
  return std::nullopt;
}

std::string describeCanInterfaces(std::string_view sysfsRoot) {
  std::string text;
  for (const CanInterface& interface : listCanInterfaces(sysfsRoot)) {
    if (!text.empty()) text += ", ";
    text += interface.name;
    if (!interface.driver.empty()) text += " (" + interface.driver + ")";
  }
  // With no CAN interfaces the text is "none", never an empty string.
  return text.empty() ? "none" : text;
}

}  // namespace canbus
