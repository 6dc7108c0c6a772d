#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FrameStamp.h"

// Latencies of the stamped frames a consumer received, in arrival order, and what their numbers say about
// order and loss: for the summaries of vcam-capture and stamp-reader.
class LatencyStats {
 public:
  void add(uint32_t frameNumber, double latencyMs);
  // A stamp read at `nowUs` (FrameStamp's clock); a send time after it counts as no latency.
  void addStamp(const FrameStamp::Value& stamp, uint64_t nowUs);
  size_t count() const { return m_latencies.size(); }
  // The p-th percentile (0..100) of the latencies, nearest rank; none without samples.
  std::optional<double> percentile(double p) const;
  // The same over the samples from share `from` to share `to` (0..1) of the run in arrival order, e.g. the
  // first quarter (0, 0.25): a latency that grows over a run shows as a later quarter above an earlier one.
  std::optional<double> percentileBetween(double p, double from, double to) const;
  // Stamped frames whose number was below the previous one (out of order); repeats of the previous one.
  uint64_t outOfOrder() const { return m_outOfOrder; }
  uint64_t repeats() const { return m_repeats; }
  // Frame numbers skipped between the first and the newest frame received: frames lost on the way.
  uint64_t missing() const { return m_missing; }
  // The first stamped frame received and its latency: with the sender's frame numbers following its clock
  // from 0 at its first packet, the time from that packet to the first picture is about
  // firstFrame / fps + firstLatency.
  std::optional<uint32_t> firstFrame() const { return m_firstFrame; }
  std::optional<double> firstLatencyMs() const { return m_firstLatencyMs; }

  // The summary's latency members, without braces: "stamped", "latency_p50_ms", "latency_p99_ms",
  // "latency_p50_first_quarter_ms", "latency_p50_last_quarter_ms", "out_of_order", "repeated", "missing",
  // "first_frame", "first_latency_ms" (null without samples).
  std::string jsonFields() const;

 private:
  std::vector<double> m_latencies;
  std::optional<uint32_t> m_lastFrame;
  uint64_t m_outOfOrder = 0;
  uint64_t m_repeats = 0;
  uint64_t m_missing = 0;
  std::optional<uint32_t> m_firstFrame;
  std::optional<double> m_firstLatencyMs;
};
