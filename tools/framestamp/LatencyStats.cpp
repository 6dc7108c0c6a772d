#include "LatencyStats.h"

#include <algorithm>
#include <cmath>

void LatencyStats::add(uint32_t frameNumber, double latencyMs) {
  if (m_lastFrame && frameNumber == *m_lastFrame) {
    // The camera repeats its last picture while no new one comes: no new latency to learn.
    ++m_repeats;
    return;
  }
  if (m_lastFrame && frameNumber < *m_lastFrame) {
    ++m_outOfOrder;
  }
  m_lastFrame = frameNumber;
  m_latencies.push_back(latencyMs);
}

std::optional<double> LatencyStats::percentile(double p) const {
  if (m_latencies.empty()) {
    return std::nullopt;
  }
  std::vector<double> sorted = m_latencies;
  std::sort(sorted.begin(), sorted.end());
  const double rank = std::ceil(std::clamp(p, 0.0, 100.0) / 100.0 * static_cast<double>(sorted.size()));
  const size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
  return sorted[std::min(index, sorted.size() - 1)];
}
