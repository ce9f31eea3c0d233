/*
 * Splits INI-style text into named sections of key lines and keeps each line's number for error
 * messages. It also gives the ASCII case-folding helpers the EDS code uses to compare names.
 * splitSections walks the text once, line by line. The first malformed, oversized, repeated or
 * misplaced line ends the walk with a ReadError, so a caller gets every section or none.
 */
#include "eds/ini_sections.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

namespace eds {
namespace {

// ASCII only and independent of locale: bytes outside A..Z, including UTF-8 bytes, pass through
// unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Carriage returns count as blanks, so CRLF line ends disappear with the trimming.
std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// lowerCase keeps the length, so positions found in the copy also hold in the original text.
std::string lowerCase(std::string_view text) {
  std::string result(text);
  std::ranges::transform(result, result.begin(), lower);
  return result;
}

// ranges::equal also compares lengths, so 'Unit' and 'Units' differ.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

// A linear scan returning the first match; splitSections refuses a repeated key, so there is at
// most one.
const KeyLine* Section::find(std::string_view key) const {
  for (const KeyLine& entry : keys) {
    if (equalIgnoringCase(entry.key, key)) return &entry;
  }
  return nullptr;
}

std::variant<std::vector<Section>, ReadError> splitSections(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // A UTF-8 byte order mark is dropped only at the very start of the text.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::vector<Section> sections;
  std::map<std::string, std::size_t> sectionLines;  // lower-case name -> line
  // Cleared at each section header, so the same key may appear once in every section.
  std::map<std::string, std::size_t> keyLines;      // of the current section
  std::size_t lineNumber = 0;
  // Counts key lines over the whole file, not per section, which caps the total kept.
  std::size_t keyLineCount = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    // The last line may lack a newline; npos then consumes the rest of the text.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Comments are whole lines only: a ';' later in a line stays part of the value.
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // The line is already trimmed, so '[1018]  ' passes while '[1018] ; note' is refused.
      if (line.back() != ']') return ReadError{lineNumber, "a section line must end with ']'"};
      const std::string_view name = trimmed(line.substr(1, line.size() - 2));
      if (name.empty()) return ReadError{lineNumber, "empty section name"};
      if (name.size() > kMaxNameLength) {
        return ReadError{lineNumber, "a section name of " + std::to_string(name.size()) +
                                         " characters (at most " + std::to_string(kMaxNameLength) +
                                         " are taken)"};
      }
      // Checked before the push, so at most kMaxSections sections are kept.
      if (sections.size() == kMaxSections) {
        return ReadError{lineNumber,
                         "more than " + std::to_string(kMaxSections) + " sections: not an EDS"};
      }
      // Names are compared in lower case, so [deviceinfo] after [DeviceInfo] is a repeat.
      const auto [it, added] = sectionLines.emplace(lowerCase(name), lineNumber);
      if (!added) {
        return ReadError{lineNumber, "section [" + std::string(name) +
                                         "] given again (first on line " +
                                         std::to_string(it->second) + ")"};
      }
      sections.push_back({std::string(name), lineNumber, {}});
      keyLines.clear();
      continue;
    }
    // Split at the first '=', so 'Unit=m=s' gives key Unit and value 'm=s'.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return ReadError{lineNumber, "neither [Section] nor Key=Value nor ; comment"};
    }
    const std::string_view key = trimmed(line.substr(0, equals));
    const std::string_view value = trimmed(line.substr(equals + 1));
    if (key.empty()) return ReadError{lineNumber, "a key is missing before '='"};
    if (key.size() > kMaxNameLength) {
      return ReadError{lineNumber, "a key of " + std::to_string(key.size()) +
                                       " characters (at most " + std::to_string(kMaxNameLength) +
                                       " are taken)"};
    }
    if (value.size() > kMaxValueLength) {
      return ReadError{lineNumber, "a value of " + std::to_string(value.size()) +
                                       " characters (at most " + std::to_string(kMaxValueLength) +
                                       " are taken)"};
    }
    if (++keyLineCount > kMaxKeyLines) {
      return ReadError{lineNumber,
                       "more than " + std::to_string(kMaxKeyLines) + " key lines: not an EDS"};
    }
    // Keys before the first header belong to no section and are refused.
    if (sections.empty())
      return ReadError{lineNumber, "key " + std::string(key) + " outside a section"};
    const auto [it, added] = keyLines.emplace(lowerCase(key), lineNumber);
    if (!added) {
      return ReadError{lineNumber, "key " + std::string(key) + " given again in [" +
                                       sections.back().name + "] (first on line " +
                                       std::to_string(it->second) + ")"};
    }
    sections.back().keys.push_back({std::string(key), std::string(value), lineNumber});
  }
  return sections;
}

}  // namespace eds
