#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "LatencyStats.h"

namespace {

struct OrderCase {
  const char* name;
  std::vector<uint32_t> frames;
  size_t samples;
  uint64_t missing;
  uint64_t outOfOrder;
  uint64_t repeats;
};

}  // namespace

// Loss counts the numbers skipped forward only: a late frame or a repeated picture is not a lost one.
TEST(LatencyStats, CountsLossOrderAndRepeats) {
  const OrderCase cases[] = {
      {"in order", {5, 6, 7, 8}, 4, 0, 0, 0},
      {"gaps", {5, 7, 10}, 3, 3, 0, 0},
      {"repeats while the phone is quiet", {5, 5, 5, 6}, 2, 0, 0, 2},
      {"late frame", {5, 8, 7, 9}, 4, 3, 1, 0},
      {"start late, end early", {100, 101}, 2, 0, 0, 0},
  };
  for (const OrderCase& c : cases) {
    LatencyStats stats;
    for (const uint32_t frame : c.frames) {
      stats.add(frame, 10);
    }
    EXPECT_EQ(stats.count(), c.samples) << c.name;
    EXPECT_EQ(stats.missing(), c.missing) << c.name;
    EXPECT_EQ(stats.outOfOrder(), c.outOfOrder) << c.name;
    EXPECT_EQ(stats.repeats(), c.repeats) << c.name;
  }
}

// A latency that climbs over the run shows in its quarters in arrival order, not in the whole run's median.
TEST(LatencyStats, QuartersFollowArrivalOrder) {
  LatencyStats stats;
  for (uint32_t i = 0; i < 100; ++i) {
    stats.add(i, static_cast<double>(i + 1));
  }
  EXPECT_EQ(stats.percentile(50), 50);
  EXPECT_EQ(stats.percentileBetween(50, 0, 0.25), 13);
  EXPECT_EQ(stats.percentileBetween(50, 0.75, 1), 88);
  EXPECT_EQ(stats.percentileBetween(100, 0.75, 1), 100);
  EXPECT_FALSE(stats.percentileBetween(50, 0.5, 0.5));

  // A send time after the reading clock (a stamp from a skewed sender) counts as none, not as a huge number.
  LatencyStats skewed;
  skewed.addStamp({1, 2000000}, 1000000);
  skewed.addStamp({2, 1000000}, 1012500);
  EXPECT_EQ(skewed.percentile(0), 0);
  EXPECT_EQ(skewed.percentile(100), 12.5);
}

TEST(LatencyStats, JsonFieldsWithAndWithoutSamples) {
  EXPECT_EQ(LatencyStats().jsonFields(),
            "\"stamped\":0,\"latency_p50_ms\":null,\"latency_p99_ms\":null,\"latency_p50_first_quarter_ms\":null,"
            "\"latency_p50_last_quarter_ms\":null,\"out_of_order\":0,\"repeated\":0,\"missing\":0,"
            "\"first_frame\":null,\"first_latency_ms\":null");
  // The first frame is the first to arrive, whatever comes after it.
  LatencyStats stats;
  stats.add(3, 4);
  stats.add(1, 8.25);
  EXPECT_EQ(stats.jsonFields(),
            "\"stamped\":2,\"latency_p50_ms\":4.000,\"latency_p99_ms\":8.250,\"latency_p50_first_quarter_ms\":null,"
            "\"latency_p50_last_quarter_ms\":8.250,\"out_of_order\":1,\"repeated\":0,\"missing\":0,"
            "\"first_frame\":3,\"first_latency_ms\":4.000");
}
