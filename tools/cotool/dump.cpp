/*
 * Reads every entry an EDS lists from one node and prints a fixed-column table. dumpNode first
 * gathers one Cell per entry, with its printable and shortened name, so that the NAME column can
 * be sized. It then prints the header and reads each entry through valueCell. valueCell reports
 * through flags whether the dump is still complete, whether the node fell silent and whether a
 * stop signal came. stdout is flushed after every row.
 */
#include "dump.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "drivers/canopen.h"
#include "eds/lookup.h"
#include "sdo_transfer.h"
#include "stop_request.h"
#include "terminal_text/printable.h"

namespace cotool {
namespace {

// The library's code for a transfer the node never answered.
constexpr uint16_t kSdoTimeout = 0x3301;
// The NAME column is at most this wide; a longer name is cut and ends in "...", so that a
// hostile EDS cannot pad every row of the dump to megabytes.
constexpr std::size_t kNameColumn = 48;
constexpr std::string_view kCut = "...";

std::string fittedName(std::string name) {
  if (name.size() > kNameColumn) {
    // With a limit of 48 and the three-character cut mark, a 60-character name keeps its first 45
    // characters and ends at exactly 48.
    name.resize(kNameColumn - kCut.size());
    name += kCut;
  }
  return name;
}

struct Cell {
  const eds::Object* object;
  const eds::Entry* entry;
  std::string name;  // printable
};

// complete is only ever cleared, so one failed or skipped read makes the whole dump incomplete;
// silent and stopped describe this entry only.
std::string valueCell(uint8_t node, const Cell& cell, bool& complete, bool& silent, bool& stopped) {
  const eds::Entry& entry = *cell.entry;
  if (!eds::readable(entry.accessType)) return "(write-only)";
  const auto type = valueTypeOfDataType(entry.dataType);
  if (!type) {
    complete = false;
    return "(not read: cotool cannot transfer " + eds::dataTypeName(entry.dataType) + ")";
  }
  const ReadResult result = readValue(node, cell.object->index, entry.subIndex, *type);
  if (result.code == kStoppedByUser) {
    stopped = true;
    return {};
  }
  if (result.code != KCO_SDO_DONE) {
    complete = false;
    // A timeout means the node did not answer at all: this row is still printed, then the dump
    // ends.
    silent = result.code == kSdoTimeout;
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", result.code);
    return "error: " + terminal_text::printable(kcoGetText(result.code)) + " (code " + code + ")";
  }
  return formatRead(*type, result, entry.unit.value_or(""));
}

}  // namespace

int dumpNode(uint8_t node, const eds::DataSheet& sheet) {
  std::vector<Cell> cells;
  // Starts at the width of the NAME header itself.
  std::size_t nameWidth = 4;
  for (const eds::Object& object : sheet.objects) {
    for (const eds::Entry& entry : object.entries) {
      cells.push_back({&object, &entry, fittedName(terminal_text::printable(entry.parameterName))});
      nameWidth = std::max(nameWidth, cells.back().name.size());
    }
  }
  const int width = static_cast<int>(nameWidth);
  std::printf("%-6s  %-4s  %-*s  %-15s  %s\n", "INDEX", "SUB", width, "NAME", "TYPE", "VALUE");
  std::fflush(stdout);  // the header at once, each row as it is read
  bool complete = true;
  std::size_t printed = 0;
  for (const Cell& cell : cells) {
    bool silent = false, stopped = false;
    const std::string value = valueCell(node, cell, complete, silent, stopped);
    if (stopped) {
      std::fprintf(stderr, "cotool: dump stopped by signal %d after %zu of %zu entries\n",
                   stopSignal(), printed, cells.size());
      return stoppedExitCode();
    }
    ++printed;
    char sub[8];
    std::snprintf(sub, sizeof sub, "0x%02X", cell.entry->subIndex);
    std::printf("%-6s  %-4s  %-*s  %-15s  %s\n", eds::indexText(cell.object->index).c_str(), sub,
                width, cell.name.c_str(), eds::dataTypeName(cell.entry->dataType).c_str(),
                value.c_str());
    std::fflush(stdout);
    if (silent) {
      std::fprintf(stderr, "cotool: dump stopped: node %u does not answer\n", node);
      return 1;
    }
  }
  // Write-only entries never clear complete, so they do not turn the exit code into 1.
  return complete ? 0 : 1;
}

}  // namespace cotool
