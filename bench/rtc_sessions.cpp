// Sessions of the real-time media library in a row against the phone simulator's WebRTC sender on
// 127.0.0.1, in one process: offer → answer → connected → pictures → close, as the plug-in drives them.
// Prints per session the time from offer to first picture and, every few sessions, resident memory,
// threads and descriptors, then the growth per session after warm-up.
//   bench_rtc_sessions [SESSIONS] [FRAMES]   (default 30 sessions, 30 pictures each)
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "WebRtcStreamer.h"
#include "platform/rtc/Nimbra20.h"
#include "rtc/RtcTestPeer.h"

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

double residentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// What malloc hands out now (a leak shows here; arenas that keep freed memory show only in resident size).
double heapInUseMiB() { return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0); }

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
  constexpr int kWarmUp = 5;
  std::vector<double> firstPictures;
  double residentAfterWarmUp = 0;
  double heapAfterWarmUp = 0;
  int failed = 0;
  std::printf("session  first picture  resident MiB  heap in use MiB  threads  descriptors\n");
  for (int i = 1; i <= sessions; ++i) {
    const double ms = session(frames);
    if (ms < 0) {
      ++failed;
    } else {
      firstPictures.push_back(ms);
    }
    if (i == kWarmUp) {
      residentAfterWarmUp = residentMiB();
      heapAfterWarmUp = heapInUseMiB();
    }
    if (i % 5 == 0 || i == 1 || i == sessions) {
      std::printf("%7d  %10.0f ms  %12.1f  %15.1f  %7zu  %11zu\n", i, ms, residentMiB(), heapInUseMiB(),
                  entries("/proc/self/task"), entries("/proc/self/fd"));
    }
  }
  std::sort(firstPictures.begin(), firstPictures.end());
  const double median = firstPictures.empty() ? 0 : firstPictures[firstPictures.size() / 2];
  const double worst = firstPictures.empty() ? 0 : firstPictures.back();
  std::printf("first picture after the offer: median %.0f ms, worst %.0f ms; %d of %d sessions failed\n", median, worst,
              failed, sessions);
  if (sessions > kWarmUp) {
    std::printf("growth per session after %d sessions of warm-up: resident %.2f MiB, heap in use %.3f MiB\n", kWarmUp,
                (residentMiB() - residentAfterWarmUp) / (sessions - kWarmUp),
                (heapInUseMiB() - heapAfterWarmUp) / (sessions - kWarmUp));
  }
  return failed == 0 ? 0 : 1;
}
