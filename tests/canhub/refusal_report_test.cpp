// The refusal lines on the hub's own clock: the first at once, then one count per interval.
#include "refusal_report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace canhub {
namespace {

using namespace std::chrono_literals;

TEST(RefusalReportTest, TheFirstIsSaidTheRestCountedOncePerInterval) {
  RefusalReport report(1s);
  const Clock::time_point t0{};
  const std::string why = "hub full: all 2 client places are taken";
  EXPECT_EQ(report.refused(t0, "1.2.3.4:5", why), "canhub: refused 1.2.3.4:5: " + why);
  EXPECT_EQ(report.nextDue(), std::nullopt);  // nothing counted yet
  for (int k = 0; k < 1540; ++k)
    EXPECT_EQ(report.refused(t0 + 1ms * (k % 900), "p", why), std::nullopt);
  EXPECT_EQ(report.nextDue(), t0 + 1s);
  EXPECT_EQ(report.due(t0 + 999ms), std::nullopt);
  EXPECT_EQ(report.due(t0 + 1s), "canhub: refused 1540 more connections: " + why);
  EXPECT_EQ(report.due(t0 + 5s), std::nullopt);  // said once
  // Within the next interval the next refusal is counted, then said alone.
  EXPECT_EQ(report.refused(t0 + 1500ms, "p", why), std::nullopt);
  EXPECT_EQ(report.due(t0 + 2s), "canhub: refused 1 more connection: " + why);
  // After a quiet interval a refusal is named again at once.
  EXPECT_EQ(report.refused(t0 + 3s, "6.7.8.9:10", why), "canhub: refused 6.7.8.9:10: " + why);
}

}  // namespace
}  // namespace canhub
