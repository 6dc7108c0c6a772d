#pragma once
#include <cstdint>
#include <optional>
#include <vector>

// Latencies of the stamped frames and their order, for the capture summary.
class LatencyStats {
 public:
  void add(uint32_t frameNumber, double latencyMs);
  size_t count() const { return m_latencies.size(); }
  // The p-th percentile (0..100) of the latencies, nearest rank; none without samples.
  std::optional<double> percentile(double p) const;
  // Stamped frames whose number was below the previous one (out of order); repeats of the previous one.
  uint64_t outOfOrder() const { return m_outOfOrder; }
  uint64_t repeats() const { return m_repeats; }

 private:
  std::vector<double> m_latencies;
  std::optional<uint32_t> m_lastFrame;
  uint64_t m_outOfOrder = 0;
  uint64_t m_repeats = 0;
};
