#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "LinkPeer.h"
#include "PairingToken.h"
#include "vcam-link/LineReader.h"
#include "vcam-link/UniqueFd.h"

namespace vcamhost {

// What the link server reports. Every call comes from the server's own thread, in the order of
// events; a listener may call LinkServer::send from inside.
class LinkServerListener {
 public:
  virtual ~LinkServerListener() = default;
  virtual void onPhoneLinked(const LinkPeer& phone) = 0;
  virtual void onServiceMessage(const LinkPeer& phone, int service, const std::string& text) = 0;
  // reason: "closed", "reset", an error code of the host's error line, or "host-stopping".
  virtual void onPhoneUnlinked(const LinkPeer& phone, const std::string& reason) = 0;
  // A connection turned away before it was linked: the error code and the reason for the log.
  virtual void onLinkRefused(const std::string& remoteIp, const std::string& code, const std::string& why) = 0;
  // The server stopped taking connections for a moment (out of descriptors); once until it takes one again.
  virtual void onAcceptPaused(const std::string& /*why*/) {}
};

struct LinkServerOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 0;                  // 0: the kernel chooses; see LinkServer::port()
  bool allowRemote = false;           // a non-loopback address is refused unless this is set
  int helloTimeoutMs = 10000;         // a connection must send its hello within this time
  int closeGraceMs = 2000;            // how long a refused connection may still drain before it is cut
  size_t maxPending = 8;              // connections waiting for their hello, from anywhere
  size_t maxPendingPerAddress = 4;    // connections waiting for their hello, from one address
  int idleSlotMs = 2000;              // a waiting connection this old gives its slot up to a newcomer
  int acceptPauseMs = 250;            // out of descriptors: how long accepting pauses before a new try
  int stopDrainMs = 1000;             // on stop: how long the last lines may take to reach the phone
  size_t maxQueuedBytes = 16u << 20;  // unsent bytes to the linked phone before the link is dropped
};

// The host's end of the phone link: a TCP listener that takes one phone at a time, checks its hello
// and pairing token, and carries service messages both ways (see docs/host-link.md). Its one thread
// is started by start() and joined by stop(); send() may be called from any thread.
class LinkServer {
 public:
  LinkServer(LinkServerOptions options, PairingToken token, LinkServerListener& listener);
  ~LinkServer();
  LinkServer(const LinkServer&) = delete;
  LinkServer& operator=(const LinkServer&) = delete;

  bool start(std::string* error);
  void stop();
  uint16_t port() const { return m_port; }
  const std::string& address() const { return m_options.address; }

  // Queues a service message for the linked phone: 0 when queued, -1 when no such phone is linked.
  int send(std::string_view deviceId, int service, std::string_view text);
  // Queues an error line that keeps the link (the phone decides what to do about it): 0 or -1 as send.
  int tell(std::string_view deviceId, const char* code, std::string_view message);
  std::optional<LinkPeer> linkedPhone() const;

 private:
  enum class State { AWAITING_HELLO, LINKED, CLOSING };
  struct Connection {
    vclink::UniqueFd fd;
    vclink::LineReader reader;
    std::string out;
    State state = State::AWAITING_HELLO;
    std::chrono::steady_clock::time_point accepted;
    std::chrono::steady_clock::time_point deadline;
    size_t received = 0;  // bytes the peer has sent
    bool writeShut = false;
    bool peerEnded = false;  // the peer shut its side; what we still owe it is written before closing
    bool closed = false;
    LinkPeer peer;
    explicit Connection(vclink::UniqueFd socket);
  };
  using Clock = std::chrono::steady_clock;

  void run();
  void wake();
  void acceptAll();
  // Room for one more waiting connection from the address: a slow one gives its slot up, else false.
  bool makeRoomFor(const std::string& remoteIp);
  void endOfStream(Connection& connection, const std::string& reason);
  // The lines queued at stop reach the phone, within the bound.
  void drain();
  void readFrom(Connection& connection);
  void writeTo(Connection& connection);
  void handleLine(Connection& connection, const std::string& line);
  void handleHello(Connection& connection, const std::string& line);
  // Answers with an error line and closes after it has been delivered (or the grace time ran out).
  void refuse(Connection& connection, const char* code, const std::string& message);
  void unlink(Connection& connection, const std::string& reason);
  int queue(std::string_view deviceId, const std::string& line);
  void takeOutgoing();
  void checkDeadlines();
  void closeAll();

  LinkServerOptions m_options;
  PairingToken m_token;
  LinkServerListener& m_listener;
  vclink::UniqueFd m_listenFd;
  vclink::UniqueFd m_wakeFd;
  uint16_t m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};
  std::vector<std::unique_ptr<Connection>> m_connections;  // the server thread's only
  Clock::time_point m_acceptPausedUntil{};                 // the server thread's only
  bool m_acceptPaused = false;                             // reported once per pause spell

  mutable std::mutex m_mutex;  // guards the two below
  std::optional<LinkPeer> m_linked;
  std::string m_outgoing;  // lines for the linked phone, not yet handed to its connection
  bool m_overflow = false;
};

}  // namespace vcamhost
