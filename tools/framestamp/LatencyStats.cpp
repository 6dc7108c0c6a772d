/*
 * Gathers one latency for each stamp whose frame number differs from the previous one, and counts
 * repeats, backward steps and gaps on the way. Latencies stay in arrival order, so percentiles can
 * be taken over all of them or over a slice of the run, and the JSON text is built from both.
 */
#include "LatencyStats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Sorts its own copy, leaving the caller's arrival order intact. For four samples, p = 50 gives
// rank 2 and so the second smallest; p = 0 gives the smallest.
std::optional<double> nearestRank(std::vector<double> samples, double p) {
  if (samples.empty()) {
    return std::nullopt;
  }
  std::sort(samples.begin(), samples.end());
  const double rank = std::ceil(std::clamp(p, 0.0, 100.0) / 100.0 * static_cast<double>(samples.size()));
  const size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
  return samples[std::min(index, samples.size() - 1)];
}

std::string jsonNumber(const std::optional<double>& value) {
  if (!value) {
    return "null";
  }
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f", *value);
  return text;
}

}  // namespace

void LatencyStats::add(uint32_t frameNumber, double latencyMs) {
  if (m_lastFrame && frameNumber == *m_lastFrame) {
    // The camera repeats its last picture while no new one comes: no new latency to learn.
    ++m_repeats;
    return;
  }
  if (m_lastFrame && frameNumber < *m_lastFrame) {
    ++m_outOfOrder;
  } else if (m_lastFrame) {
    // Going from frame 5 to frame 8 adds 2, for frames 6 and 7.
    m_missing += frameNumber - *m_lastFrame - 1;
  } else {
    m_firstFrame = frameNumber;
    m_firstLatencyMs = latencyMs;
  }
  m_lastFrame = frameNumber;
  m_latencies.push_back(latencyMs);
}

void LatencyStats::addStamp(const FrameStamp::Value& stamp, uint64_t nowUs) {
  // The subtraction is unsigned and would wrap to a huge latency if the stamp were later than
  // nowUs.
  add(stamp.frameNumber, nowUs >= stamp.sendTimeUs ? static_cast<double>(nowUs - stamp.sendTimeUs) / 1000.0 : 0);
}

std::optional<double> LatencyStats::percentile(double p) const { return nearestRank(m_latencies, p); }

std::optional<double> LatencyStats::percentileBetween(double p, double from, double to) const {
  const auto at = [&](double share) {
    return static_cast<size_t>(std::clamp(share, 0.0, 1.0) * static_cast<double>(m_latencies.size()));
  };
  // With 10 samples, 0 to 0.25 takes the first two and 0.75 to 1 the last three. An empty slice
  // yields no value.
  const size_t begin = at(from);
  const size_t end = std::max(begin, at(to));
  return nearestRank(std::vector<double>(m_latencies.begin() + static_cast<std::ptrdiff_t>(begin),
                                         m_latencies.begin() + static_cast<std::ptrdiff_t>(end)),
                     p);
}

std::string LatencyStats::jsonFields() const {
  char counts[160];
  std::snprintf(counts, sizeof(counts), ",\"out_of_order\":%llu,\"repeated\":%llu,\"missing\":%llu",
                static_cast<unsigned long long>(m_outOfOrder), static_cast<unsigned long long>(m_repeats),
                static_cast<unsigned long long>(m_missing));
  // Returns bare fields without braces, for the caller to place inside an object.
  return "\"stamped\":" + std::to_string(count()) + ",\"latency_p50_ms\":" + jsonNumber(percentile(50)) +
         ",\"latency_p99_ms\":" + jsonNumber(percentile(99)) +
         ",\"latency_p50_first_quarter_ms\":" + jsonNumber(percentileBetween(50, 0, 0.25)) +
         ",\"latency_p50_last_quarter_ms\":" + jsonNumber(percentileBetween(50, 0.75, 1)) + counts +
         ",\"first_frame\":" + (m_firstFrame ? std::to_string(*m_firstFrame) : std::string("null")) +
         ",\"first_latency_ms\":" + jsonNumber(m_firstLatencyMs);
}
