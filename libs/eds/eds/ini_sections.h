// The INI layer of an EDS: "[Section]" lines, "Key=Value" lines, ";" comment lines and blank
// lines, each remembered with its line number, so that every later complaint can name the line.
// Section names and keys are compared without regard to case, as CiA 306 reads them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace eds {

// What is wrong with a file, and where (line 1 is the first; 0: the file as a whole).
struct ReadError {
  std::size_t line = 0;
  std::string message;
};

struct KeyLine {
  std::string key;  // as written
  std::string value;
  std::size_t line = 0;
};

struct Section {
  std::string name;  // as written, without the brackets
  std::size_t line = 0;
  std::vector<KeyLine> keys;

  const KeyLine* find(std::string_view key) const;
};

// Bounds far above any real EDS, so that a hostile file (up to the 16 MiB taken) cannot make
// its model hundreds of MB large, nor a name fill a window: a file beyond one is refused.
inline constexpr std::size_t kMaxSections = 100'000;
inline constexpr std::size_t kMaxKeyLines = 300'000;  // in all sections together
inline constexpr std::size_t kMaxNameLength = 128;    // of a section or a key
inline constexpr std::size_t kMaxValueLength = 4096;

// Every section in the order of the file; a section or a key given twice is an error, as is a
// line that is none of the four kinds, a key before the first section and a file beyond the
// bounds above.
std::variant<std::vector<Section>, ReadError> splitSections(std::string_view text);

// ASCII letters only: EDS names and keys are ASCII.
bool equalIgnoringCase(std::string_view a, std::string_view b);
std::string lowerCase(std::string_view text);

}  // namespace eds
