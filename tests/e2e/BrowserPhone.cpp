/*
 * Serves a small web page over HTTP on the loopback address and swaps the WebRTC handshake with
 * its script through plain requests. The page pushes its offer and state, but has to poll for the
 * answer and the candidates, since the server can only respond. Both directions meet in a few
 * members under m_mutex, and m_changed wakes just the wait for the offer. The descriptors and the
 * port are set before the server thread starts and stay fixed until it has been joined.
 */
#include "BrowserPhone.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace {

// The page: the browser's camera (its fake one in tests) sent to us, in the codec the query names (else
// the browser's own order), with every candidate in the offer since the plug-in takes none trickled.
constexpr const char* kPage = R"(<!doctype html>
<html><body><script>
const codec = new URLSearchParams(location.search).get('codec');
const post = (path, body) => fetch(path, {method: 'POST', body});
const pause = ms => new Promise(done => setTimeout(done, ms));
(async () => {
  try {
    const stream = await navigator.mediaDevices.getUserMedia({video: {width: 1280, height: 720}});
    const pc = new RTCPeerConnection();
    const transceiver = pc.addTransceiver(stream.getVideoTracks()[0], {direction: 'sendonly'});
    if (codec) {
      transceiver.setCodecPreferences(RTCRtpSender.getCapabilities('video').codecs.filter(
          c => c.mimeType.toLowerCase() === 'video/' + codec.toLowerCase()));
    }
    pc.onconnectionstatechange = () => post('/state', 'connection ' + pc.connectionState);
    await pc.setLocalDescription(await pc.createOffer());
    while (pc.iceGatheringState !== 'complete') await pause(50);
    await post('/offer', pc.localDescription.sdp);
    let answer = null;
    while (answer === null) {
      const reply = await fetch('/answer');
      if (reply.status === 200) answer = await reply.text(); else await pause(100);
    }
    await pc.setRemoteDescription({type: 'answer', sdp: answer});
    await post('/state', 'answered');
    for (let seen = 0;;) {
      const list = await (await fetch('/candidates?from=' + seen)).json();
      for (const candidate of list) await pc.addIceCandidate({candidate, sdpMLineIndex: 0});
      seen += list.length;
      await pause(200);
    }
  } catch (e) {
    post('/state', 'error ' + e);
  }
})();
</script></body></html>
)";

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // The longest escape is six characters and the terminating zero, so eight bytes hold it.
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Sends one complete response and leaves closing the socket to serve(). Content-Length counts the
// body's bytes, and no-store keeps the browser from answering a repeated poll out of its cache.
void reply(int client, int status, const char* type, const std::string& body) {
  const char* reason = status == 200 ? "OK" : status == 204 ? "No Content" : "Not Found";
  const std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
                           "\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  const std::string all = head + body;
  size_t sent = 0;
  while (sent < all.size()) {
    // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a connection the
    // browser has closed into an error return; without it SIGPIPE would end the whole test
    // program.
    const ssize_t n = ::send(client, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      return;
    }
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

// Binds to port 0, so the kernel picks a free port and getsockname reads it back. If a step fails,
// m_port stays 0 and no thread starts; the destructor still closes a listener that was opened.
BrowserPhone::BrowserPhone() {
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int pipeEnds[2] = {-1, -1};
  // pipe2 stands last so that no later step can fail while the pipe's ends are held by local
  // variables alone.
  if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(m_listener, 16) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    return;
  }
  m_port = ntohs(address.sin_port);
  m_wakeRead = pipeEnds[0];
  m_wakeWrite = pipeEnds[1];
  m_thread = std::thread([this] { serve(); });
}

BrowserPhone::~BrowserPhone() {
  // The byte in the pipe ends the server's endless poll. The join has to come before the closes,
  // because the thread uses these descriptors until it returns; a request in progress is finished
  // first.
  if (m_thread.joinable()) {
    const char byte = 0;
    (void)!::write(m_wakeWrite, &byte, 1);
    m_thread.join();
  }
  for (int fd : {m_listener, m_wakeRead, m_wakeWrite}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

std::string BrowserPhone::pageUrl(const std::string& query) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + "/?" + query;
}

std::string BrowserPhone::pageState() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pageState;
}

// Blocks the caller until the page has posted its offer, for up to 30 seconds. The predicate also
// covers an offer that came before the call, and as m_offer is kept, a later call returns at once.
bool BrowserPhone::offer(bool /*h265*/, std::string* offer, std::string* error) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_offer.has_value(); })) {
    *error = "the browser made no offer (page: " + m_pageState + ")";
    return false;
  }
  *offer = *m_offer;
  m_running = true;
  return true;
}

// Needs no notification: the page asks for /answer every 100 ms and finds it there on its next
// try.
bool BrowserPhone::takeAnswer(const std::string& answer, std::string* /*error*/) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_answer = answer;
  return true;
}

void BrowserPhone::addRemoteCandidate(const std::string& candidate) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Candidates are only appended, never removed, because the page asks for them by their index in
  // this list.
  m_candidates.push_back(candidate);
}

void BrowserPhone::stop() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Only the flag changes; the page is still served until the destructor ends the thread.
  m_running = false;
}

bool BrowserPhone::running() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_running;
}

// Handles one connection at a time on the server's thread. The wake pipe is looked at before the
// listener, so a shutdown wins over connections still waiting.
void BrowserPhone::serve() {
  for (;;) {
    pollfd watched[2] = {{m_listener, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      continue;
    }
    if ((watched[1].revents & POLLIN) != 0) {
      return;
    }
    const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) {
      answerRequest(client);
      ::close(client);
    }
  }
}

// Reads a request until its headers and announced body are complete, then picks the response by
// method and path. A client that closes early, or stays silent for 5 seconds in one wait, gets no
// response.
void BrowserPhone::answerRequest(int client) {
  // One request a connection (the reply closes it); the page's requests are small.
  std::string request;
  char buffer[16384];
  size_t headerEnd = std::string::npos;
  size_t bodyLength = 0;
  for (;;) {
    pollfd readable{client, POLLIN, 0};
    if (::poll(&readable, 1, 5000) <= 0) {
      return;
    }
    const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
    if (n <= 0) {
      return;
    }
    request.append(buffer, static_cast<size_t>(n));
    if (headerEnd == std::string::npos) {
      // The search covers all the bytes so far, since the blank line may be split between two
      // reads.
      headerEnd = request.find("\r\n\r\n");
      if (headerEnd != std::string::npos) {
        const size_t field = request.find("Content-Length:");
        // A match past the headers belongs to the body and is ignored. Without the field the body
        // length stays 0, as for the page's GET requests.
        if (field != std::string::npos && field < headerEnd) {
          bodyLength = std::strtoul(request.c_str() + field + 15, nullptr, 10);
        }
      }
    }
    // With the blank line at byte 300 and a Content-Length of 120, the request is complete at 300
    // + 4 + 120 = 424 bytes.
    if (headerEnd != std::string::npos && request.size() >= headerEnd + 4 + bodyLength) {
      break;
    }
  }
  const std::string body = request.substr(headerEnd + 4, bodyLength);
  const bool post = request.rfind("POST ", 0) == 0;
  // In "GET /answer HTTP/1.1" the path starts at 4 and the next space is at 11, which leaves the
  // seven characters of "/answer".
  const size_t pathStart = request.find(' ') + 1;
  const std::string path = request.substr(pathStart, request.find(' ', pathStart) - pathStart);

  // The lock covers just the shared members. Each branch releases it before replying, so a slow
  // browser cannot hold up the phone's thread.
  std::unique_lock<std::mutex> lock(m_mutex);
  if (post && path == "/offer") {
    m_offer = body;
    m_changed.notify_all();
    lock.unlock();
    reply(client, 204, "text/plain", "");
  } else if (post && path == "/state") {
    m_pageState = body;
    lock.unlock();
    reply(client, 204, "text/plain", "");
  } else if (!post && path == "/answer") {
    // Copied so that it can be sent without the lock. Until takeAnswer has run the reply is 204,
    // which the page takes as a sign to ask again.
    const std::optional<std::string> answer = m_answer;
    lock.unlock();
    reply(client, answer ? 200 : 204, "application/sdp", answer.value_or(""));
  } else if (!post && path.rfind("/candidates?from=", 0) == 0) {
    // The number follows the 17 characters of the prefix. With five candidates and from=2 the
    // reply holds indexes 2, 3 and 4, and the page asks from 5 next; an index at or past the end
    // gives an empty list.
    const size_t from = std::strtoul(path.c_str() + 17, nullptr, 10);
    std::string list = "[";
    for (size_t i = from; i < m_candidates.size(); ++i) {
      list += (i > from ? "," : "") + jsonString(m_candidates[i]);
    }
    lock.unlock();
    reply(client, 200, "application/json", list + "]");
  } else if (!post && (path == "/" || path.rfind("/?", 0) == 0)) {
    lock.unlock();
    reply(client, 200, "text/html", kPage);
  } else {
    lock.unlock();
    reply(client, 404, "text/plain", "");
  }
}
