/*
 * Records what the library reports for one connection and lets a test wait for it. The callbacks
 * are plain functions that receive a peer id, so a global map leads from the id to the recorder;
 * the callback then stores its report under that recorder's mutex and wakes the waiting test.
 * Attach a recorder before handing the connection an offer, since a report for an unknown id is
 * dropped with -1. Close the connection before the recorder is destroyed, because a callback goes
 * on using the recorder after the map's lock is released.
 */
#include "RtcTestPeer.h"

#include <chrono>

#include "platform/rtc/RtcConnection.h"

namespace {

// Guards the map alone. It is not held together with a recorder's own mutex, so the two need no
// locking order.
std::mutex g_peersMutex;
std::map<int64_t, RtcTestPeer*> g_peers;

}  // namespace

RtcTestPeer::RtcTestPeer() = default;

RtcTestPeer::~RtcTestPeer() {
  std::lock_guard<std::mutex> guard(g_peersMutex);
  g_peers.erase(m_peerId);
}

void RtcTestPeer::attach(int64_t peerId) {
  {
    // The map entry comes first, so that a callback arriving during registration finds its
    // recorder. The lock ends before registering, because find() takes the same mutex.
    std::lock_guard<std::mutex> guard(g_peersMutex);
    m_peerId = peerId;
    g_peers[peerId] = this;
  }
  registerIceCandidateCallback(peerId, onCandidate);
  registerIceStateCallback(peerId, onState);
  registerErrorCallback(peerId, onError);
  registerVideoDataCallback(peerId, onVideo);
}

void RtcTestPeer::attachDirect(platform::rtc::RtcConnection& connection) {
  {
    std::lock_guard<std::mutex> guard(g_peersMutex);
    m_peerId = connection.id();
    g_peers[m_peerId] = this;
  }
  connection.setIceCandidateCallback(onCandidate);
  connection.setIceStateCallback(onState);
  connection.setErrorCallback(onError);
  connection.setVideoDataCallback(onVideo);
}

// Not registered by attach: the tests pass it along with each offer, and the answer still finds
// its recorder by peer id.
NB_AnswerCallback RtcTestPeer::answerCallback() { return onAnswer; }

RtcTestPeer* RtcTestPeer::find(int64_t peerId) {
  std::lock_guard<std::mutex> guard(g_peersMutex);
  const auto found = g_peers.find(peerId);
  return found != g_peers.end() ? found->second : nullptr;
}

// The predicate runs with m_mutex held, so it reads the fields directly and must not lock again.
// It is tested before any waiting, so 0 seconds simply asks whether the condition holds now.
template <typename Predicate>
bool RtcTestPeer::waitFor(double seconds, Predicate predicate) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::duration<double>(seconds), predicate);
}

bool RtcTestPeer::waitAnswer(std::string* answer, double seconds) {
  if (!waitFor(seconds, [&] { return m_answer.has_value(); })) {
    return false;
  }
  // The lock was released in between, which does no harm: an answer once set is not cleared.
  std::lock_guard<std::mutex> guard(m_mutex);
  *answer = *m_answer;
  return true;
}

// Searches every state seen so far, so one that has already been followed by another still counts.
bool RtcTestPeer::waitState(int32_t state, double seconds) {
  return waitFor(seconds, [&] {
    for (const int32_t seen : m_states) {
      if (seen == state) {
        return true;
      }
    }
    return false;
  });
}

// Hands out the first error, even if more have arrived since.
bool RtcTestPeer::waitError(int32_t* error, double seconds) {
  if (!waitFor(seconds, [&] { return !m_errors.empty(); })) {
    return false;
  }
  std::lock_guard<std::mutex> guard(m_mutex);
  *error = m_errors.front();
  return true;
}

// The count is the total since the recorder was made, not the number of new pictures.
bool RtcTestPeer::waitPictures(size_t count, double seconds) {
  return waitFor(seconds, [&] { return m_pictures.size() >= count; });
}

bool RtcTestPeer::waitCandidates(size_t count, double seconds) {
  return waitFor(seconds, [&] { return m_candidates.size() >= count; });
}

std::vector<std::string> RtcTestPeer::candidates() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_candidates;
}

std::vector<int32_t> RtcTestPeer::states() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_states;
}

std::vector<RtcTestPeer::Picture> RtcTestPeer::pictures() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_pictures;
}

// Stays at its initial 1 until the video callback has closed the connection.
int32_t RtcTestPeer::closeResult() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_closeResult;
}

size_t RtcTestPeer::callbackCount() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_callbacks;
}

int32_t RtcTestPeer::onAnswer(int64_t peerId, const char* answer) {
  RtcTestPeer* peer = find(peerId);
  if (peer == nullptr) {
    return -1;
  }
  std::lock_guard<std::mutex> guard(peer->m_mutex);
  peer->m_answer = answer;
  ++peer->m_callbacks;
  peer->m_changed.notify_all();
  return 0;
}

int32_t RtcTestPeer::onCandidate(int64_t peerId, const char* candidate) {
  RtcTestPeer* peer = find(peerId);
  if (peer == nullptr) {
    return -1;
  }
  std::lock_guard<std::mutex> guard(peer->m_mutex);
  peer->m_candidates.emplace_back(candidate);
  ++peer->m_callbacks;
  peer->m_changed.notify_all();
  return 0;
}

int32_t RtcTestPeer::onState(int64_t peerId, int32_t state) {
  RtcTestPeer* peer = find(peerId);
  if (peer == nullptr) {
    return -1;
  }
  std::lock_guard<std::mutex> guard(peer->m_mutex);
  peer->m_states.push_back(state);
  ++peer->m_callbacks;
  peer->m_changed.notify_all();
  return 0;
}

int32_t RtcTestPeer::onError(int64_t peerId, int32_t error, const char*) {
  RtcTestPeer* peer = find(peerId);
  if (peer == nullptr) {
    return -1;
  }
  std::lock_guard<std::mutex> guard(peer->m_mutex);
  peer->m_errors.push_back(error);
  ++peer->m_callbacks;
  peer->m_changed.notify_all();
  return 0;
}

int32_t RtcTestPeer::onVideo(int64_t peerId, NB_VideoFrame* frame) {
  RtcTestPeer* peer = find(peerId);
  if (peer == nullptr || frame == nullptr || frame->buffer == nullptr || frame->buffer->textureRecord == nullptr) {
    return -1;
  }
  const NB_TextureRecord& record = *frame->buffer->textureRecord;
  // The device and its context are not used here, but a record without them is refused, so a
  // recorded picture also proves that they were filled in.
  if (record.device == nullptr || record.device->immediateContext == nullptr || record.texture == nullptr) {
    return -1;
  }
  const NB_Texture2D& texture = *record.texture;
  Picture picture;
  picture.width = texture.desc.width;
  picture.height = texture.desc.height;
  picture.pitch = texture.pitches[0];
  // A picture in another format is still recorded, with its stamp left empty.
  if (texture.desc.format == NB_TEXTURE_FORMAT_NV12) {
    FrameStamp::Image image;
    image.format = 23;  // FFmpeg's NV12
    image.width = static_cast<int>(texture.desc.width);
    image.height = static_cast<int>(texture.desc.height);
    image.data[0] = texture.planes[0];
    image.data[1] = texture.planes[1];
    image.linesize[0] = static_cast<int>(texture.pitches[0]);
    image.linesize[1] = static_cast<int>(texture.pitches[1]);
    picture.stamp = FrameStamp::read(image);
  }
  // The exchange lets just one callback do the closing. m_mutex is not held during
  // closeConnection, since a callback made meanwhile would block on it.
  if (peer->m_closeOnFirstPicture.exchange(false)) {
    const int32_t closed = closeConnection(peerId);
    std::lock_guard<std::mutex> guard(peer->m_mutex);
    peer->m_closeResult = closed;
  }
  // The picture is recorded after the close result, so a test that has waited for the first
  // picture can read closeResult() at once.
  std::lock_guard<std::mutex> guard(peer->m_mutex);
  peer->m_pictures.push_back(picture);
  ++peer->m_callbacks;
  peer->m_changed.notify_all();
  return 0;
}
