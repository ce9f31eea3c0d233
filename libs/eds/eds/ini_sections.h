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

// Every section in the order of the file; a section or a key given twice is an error, as is a
// line that is none of the four kinds and a key before the first section.
std::variant<std::vector<Section>, ReadError> splitSections(std::string_view text);

// ASCII letters only: EDS names and keys are ASCII.
bool equalIgnoringCase(std::string_view a, std::string_view b);
std::string lowerCase(std::string_view text);

}  // namespace eds
