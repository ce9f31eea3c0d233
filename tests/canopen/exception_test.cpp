/*
 * Checks the message that ECANopenException builds from a node id, a code and a description, its
 * accessors, and the texts that CANopenErrorText returns for the library's own codes. Codes
 * between the listed ones, and one far outside them, must give the fallback text.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "CANopenErrors.h"
#include "CANopenException.h"
#include "CANopenMaster.h"

TEST(ECANopenException, MessageWithoutNodeId) {
  // Node id 0 leaves out the node part: the message holds only the code, in upper-case hex with an
  // "h" suffix, followed by the description.
  const ECANopenException e(0, 0xA00A, "No CAN hardware found.");
  EXPECT_STREQ(e.what(), "CANopen exception (code A00Ah). No CAN hardware found.");
  EXPECT_EQ(e.Id(), 0);
  EXPECT_EQ(e.Code(), 0xA00A);
  EXPECT_EQ(e.Descr(), "No CAN hardware found.");
}

// 0x00AB prints as "ABh" and not "00ABh", so the code is written without padding to four digits.
TEST(ECANopenException, MessageWithNodeIdAndUpperCaseHexWithoutLeadingZeros) {
  EXPECT_STREQ(ECANopenException(5, 0xA003, "x").what(),
               "CANopen exception (node id : 5 / code A003h). x");
  EXPECT_STREQ(ECANopenException(127, 0x00AB, "t").what(),
               "CANopen exception (node id : 127 / code ABh). t");
}

TEST(CANopenErrorText, OwnCodesAndGaps) {
  const std::vector<std::pair<uint16_t, std::string>> texts = {
      {0xA001, "Desired configuration differs from actual RxPDO mapping parameter."},
      {0xA002,
       "Desired configuration differs from actual RxPDO communication parameter (transmission "
       "type)."},
      {0xA003, "Desired configuration differs from actual TxPDO mapping parameter."},
      {0xA004,
       "Desired configuration differs from actual TxPDO communication parameter (transmission "
       "type)."},
      {0xA005,
       "Desired configuration differs from actual TxPDO communication parameter (inhibit time)."},
      {0xA006,
       "Desired configuration differs from actual TxPDO communication parameter (event timer)."},
      {0xA00A, "No CAN hardware found."},
      {0xA010, "Statistic table is empty."},
      {0xA011, "Node id is out of range 0..127."},
      {0xA012, "Node id is out of range 1..127."},
      {0xA015, "Row index of statistic table is out of range."},
  };
  for (const auto& [code, text] : texts)
    EXPECT_EQ(CANopenErrorText(code), text) << std::hex << code;
  // Includes the neighbours of each listed code, such as 0xA007 after 0xA006 and 0xA013 to 0xA014
  // between 0xA012 and 0xA015, so the lookup matches exact codes only.
  for (const uint16_t gap : {0xA000, 0xA007, 0xA009, 0xA00B, 0xA013, 0xA014, 0xA016, 0x1234}) {
    EXPECT_EQ(CANopenErrorText(gap), "Unknown Error!") << std::hex << gap;
  }
}
