/*
 * Turns the OBJECT [SUB] [TYPE] words of a read or write into a Target, or into an error text. The
 * last word counts as TYPE only if it is a type word, and at most one word may then remain as SUB.
 * OBJECT is tried first as a numeric address, then as a name in the sheet. A missing sub-index or
 * type is taken from the EDS when it lists the entry. Names that come from the EDS are passed
 * through printable before they are printed.
 */
#include "target.h"

#include <optional>

#include "eds/lookup.h"
#include "terminal_text/printable.h"
#include "text_number/unsigned_number.h"

namespace cotool {
namespace {

std::optional<uint8_t> subIndexOf(std::string_view text) {
  const auto value = text_number::parseUnsigned(text, 0xFF);
  if (!value) return std::nullopt;
  return static_cast<uint8_t>(*value);
}

}  // namespace

std::variant<Target, std::string> resolveTarget(std::span<const std::string> args,
                                                const eds::DataSheet* sheet) {
  if (args.empty()) return std::string("OBJECT missing");
  std::optional<ValueType> type;
  std::span<const std::string> rest = args.subspan(1);
  if (!rest.empty()) {
    // For example, "0x6040 u16" takes u16 as the type and leaves nothing, while "0x6040 2" keeps
    // "2" as SUB.
    type = valueTypeFromWord(rest.back());
    if (type) rest = rest.first(rest.size() - 1);
  }
  std::optional<uint8_t> sub;
  // Two leftover words mean that the last one was not a type word either.
  if (rest.size() > 1) return "too many words after " + args[0];
  if (rest.size() == 1) {
    sub = subIndexOf(rest[0]);
    if (!sub) {
      return "SUB must be 0..0xFF and TYPE one of bool, u8, u16, u32, i8, i16, i32, real32, text, "
             "not " +
             rest[0];
    }
  }

  Target target;
  const eds::Object* object = nullptr;
  if (const auto address = eds::parseAddress(args[0])) {
    // For example, "0x1018sub4 4" names the sub-index twice and is refused.
    if (address->subIndex && sub) return args[0] + " names its sub-index already";
    target.index = address->index;
    if (sheet != nullptr) object = sheet->object(address->index);
    if (address->subIndex) sub = address->subIndex;
  } else {
    // Without a sheet there are no names, so only a numeric OBJECT can work.
    if (sheet == nullptr) return "INDEX must be a number 0..0xFFFF (names need --eds FILE)";
    auto found = eds::findByName(*sheet, args[0]);
    if (auto* error = std::get_if<std::string>(&found)) return terminal_text::printable(*error);
    const eds::Found& match = std::get<eds::Found>(found);
    object = match.object;
    target.index = object->index;
    // A name that matched an entry, not a whole object, fixes the sub-index.
    if (match.entry != nullptr) {
      if (sub) return "'" + terminal_text::printable(args[0]) + "' names its sub-index already";
      sub = match.entry->subIndex;
    }
  }
  // SUB may be left out only for a variable object, whose value is at sub-index 0; other object
  // types need a sub-index.
  if (!sub) {
    if (object == nullptr)
      return "SUB missing (" + eds::indexText(target.index) + " is not in an EDS)";
    if (object->objectType != cia301::ObjectCode::variable) {
      return eds::indexText(target.index) + " (" + terminal_text::printable(object->parameterName) +
             ") has sub-indexes: give one, e.g. " + eds::addressText(target.index, 1) + " or " +
             eds::indexText(target.index) + " 1";
    }
    sub = 0;
  }
  target.subIndex = *sub;
  if (sheet != nullptr) target.entry = sheet->entry(target.index, target.subIndex);
  // An object the EDS lists must also list this sub-index. An index the EDS does not hold, or any
  // index without a sheet, may use any sub-index.
  if (object != nullptr && target.entry == nullptr) {
    return "the EDS lists no " + eds::addressText(target.index, target.subIndex);
  }
  // A TYPE given on the command line wins over the EDS data type.
  if (type) {
    target.type = *type;
  } else if (target.entry == nullptr) {
    return "TYPE missing (" + eds::addressText(target.index, target.subIndex) +
           " is not in an EDS): bool, u8, u16, u32, i8, i16, i32, real32 or text";
  } else if (const auto fromEds = valueTypeOfDataType(target.entry->dataType)) {
    target.type = *fromEds;
  } else {
    return "cotool cannot transfer " + eds::dataTypeName(target.entry->dataType) + " (" +
           eds::addressText(target.index, target.subIndex) + ")";
  }
  return target;
}

// target.entry must not be null here.
std::string describeEntry(const Target& target) {
  return terminal_text::printable(target.entry->parameterName) + " (" +
         eds::addressText(target.index, target.subIndex) + ", " +
         eds::dataTypeName(target.entry->dataType) + ")";
}

}  // namespace cotool
