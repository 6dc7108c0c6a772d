// Sessions of the real-time media library in a row against the phone simulator's WebRTC sender on
// 127.0.0.1, in one process: offer → answer → connected → pictures → close, as the plug-in drives them.
// Prints per session the time from offer to first picture and, every few sessions, resident memory,
// threads and descriptors, then the growth per session after warm-up (a least-squares slope) and what
// malloc's arenas hold. "pinned" keeps malloc's thresholds fixed as the reference host does; "glibc" leaves
// them to glibc.
//   bench_rtc_sessions [SESSIONS] [FRAMES] [pinned|glibc]   (default 30 sessions, 30 pictures each, pinned)
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MallocPolicy.h"
#include "WebRtcStreamer.h"
#include "platform/rtc/Nimbra20.h"
#include "rtc/RtcTestPeer.h"
#include "support/ProcessMemory.h"

namespace {

using Clock = std::chrono::steady_clock;

size_t entries(const char* folder) {
  size_t count = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (const dirent* entry = ::readdir(dir)) {
      count += entry->d_name[0] != '.' ? 1 : 0;
    }
    ::closedir(dir);
  }
  return count;
}

// One session; the milliseconds from the offer to the first picture, or a negative number on failure.
double session(size_t frames) {
  vcamphone::WebRtcStreamer::Settings settings;
  settings.width = 1280;
  settings.height = 720;
  settings.bitRate = 2500000;
  vcamphone::WebRtcStreamer phone(settings);
  std::string offer;
  std::string error;
  if (!phone.start({}, &offer, &error)) {
    std::fprintf(stderr, "phone: %s\n", error.c_str());
    return -1;
  }
  NB_ConnectionConfig config{};
  const int64_t peer = createConnection(&config);
  if (peer <= 0) {
    return -1;
  }
  double firstPictureMs = -1;
  {
    RtcTestPeer recorder;
    recorder.attach(peer);
    setVideoMaxFpsAndBitrate(peer, 60, 8000000);
    addVideoTrack(peer, 1);
    const Clock::time_point offered = Clock::now();
    processSdp(peer, offer.c_str(), RtcTestPeer::answerCallback());
    std::string answer;
    if (recorder.waitAnswer(&answer, 10) && phone.takeAnswer(answer, &error) && recorder.waitCandidates(1, 10)) {
      for (const std::string& candidate : recorder.candidates()) {
        phone.addRemoteCandidate(candidate);
      }
      if (recorder.waitPictures(1, 10)) {
        firstPictureMs = std::chrono::duration<double, std::milli>(Clock::now() - offered).count();
        recorder.waitPictures(frames, 10);
      }
    }
    closeConnection(peer);
  }
  phone.stop();
  return firstPictureMs;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("NIMBRA_ICE_ADDRESSES", "127.0.0.1", 1);  // NOLINT(concurrency-mt-unsafe): before any thread
  const int sessions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const size_t frames = argc > 2 ? static_cast<size_t>(std::max(1, std::atoi(argv[2]))) : 30;
  const bool pinned = argc <= 3 || std::strcmp(argv[3], "glibc") != 0;
  if (pinned) {
    vcamhost::MallocPolicy::pinThresholds();
  }
  constexpr int kWarmUp = 5;
  std::vector<double> firstPictures;
  std::vector<long> resident;
  std::vector<long> heapInUse;
  int failed = 0;
  std::printf("malloc thresholds: %s\n", pinned ? "pinned" : "glibc's own");
  std::printf("session  first picture  resident MiB  heap in use MiB  threads  descriptors\n");
  for (int i = 1; i <= sessions; ++i) {
    const double ms = session(frames);
    if (ms < 0) {
      ++failed;
    } else {
      firstPictures.push_back(ms);
    }
    const ProcessMemory::Figures figures = ProcessMemory::now();
    if (i >= kWarmUp) {
      resident.push_back(figures.residentKib);
      heapInUse.push_back(figures.heapInUseKib);
    }
    if (i % 5 == 0 || i == 1 || i == sessions) {
      std::printf("%7d  %10.0f ms  %12.1f  %15.1f  %7zu  %11zu\n", i, ms,
                  static_cast<double>(figures.residentKib) / 1024.0, static_cast<double>(figures.heapInUseKib) / 1024.0,
                  entries("/proc/self/task"), entries("/proc/self/fd"));
    }
    if (i == kWarmUp || i == sessions) {
      std::printf("  malloc: %s\n", ProcessMemory::describe(figures).c_str());
    }
  }
  std::sort(firstPictures.begin(), firstPictures.end());
  const double median = firstPictures.empty() ? 0 : firstPictures[firstPictures.size() / 2];
  const double worst = firstPictures.empty() ? 0 : firstPictures.back();
  std::printf("first picture after the offer: median %.0f ms, worst %.0f ms; %d of %d sessions failed\n", median, worst,
              failed, sessions);
  if (sessions > kWarmUp) {
    std::printf("growth per session after %d sessions of warm-up: resident %+.0f KiB, heap in use %+.0f KiB\n", kWarmUp,
                ProcessMemory::slope(resident), ProcessMemory::slope(heapInUse));
  }
  return failed == 0 ? 0 : 1;
}
