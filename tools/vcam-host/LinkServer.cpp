/*
 * Serves the phone link from one thread that polls a wake descriptor, the listening socket and the
 * connections. A connection starts by owing a hello, then becomes the single linked phone or is
 * refused, and a refused one lingers briefly so its error line can arrive. Other threads never
 * touch the connections: they append lines to m_outgoing under m_mutex, which also guards m_linked
 * and m_overflow, and wake the thread to move them on. Listener callbacks made here run on the
 * server thread with the mutex released. A finished connection is only marked closed, and is
 * removed at the end of the pass.
 */
#include "LinkServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "vcam-link/LinkCodec.h"
#include "vcam-link/TcpSocket.h"

namespace vcamhost {

using vclink::LinkCodec;
namespace LinkErrorCode = vclink::LinkErrorCode;

LinkServer::Connection::Connection(vclink::UniqueFd socket) : fd(std::move(socket)), reader(LinkCodec::kMaxLineBytes) {}

LinkServer::LinkServer(LinkServerOptions options, PairingToken token, LinkServerListener& listener)
    : m_options(std::move(options)), m_token(std::move(token)), m_listener(listener) {}

LinkServer::~LinkServer() { stop(); }

bool LinkServer::start(std::string* error) {
  // The thread stays joinable until stop() joins it, even if its loop has ended by itself, so a
  // restart needs stop() first.
  if (m_thread.joinable()) {
    *error = "the link server already runs";
    return false;
  }
  if (!m_options.allowRemote && !vclink::TcpSocket::isLoopback(m_options.address)) {
    *error = "the link address " + m_options.address +
             " is not a loopback address; phones elsewhere need the explicit option --allow-remote";
    return false;
  }
  m_listenFd = vclink::TcpSocket::listen(m_options.address, m_options.port, error);
  if (!m_listenFd) {
    return false;
  }
  m_wakeFd.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!m_wakeFd) {
    *error = "eventfd failed";
    m_listenFd.reset();
    return false;
  }
  // The port is read back from the socket because a requested port of 0 lets the system choose
  // one.
  m_port = vclink::TcpSocket::localPort(m_listenFd.get());
  m_stopping = false;
  m_thread = std::thread([this] { run(); });
  return true;
}

// The flag is set before the wake so that the woken thread sees it, and the descriptors are
// released only after the join because run() still polls them. A listener callback must not call
// this: the server thread would be joining itself.
void LinkServer::stop() {
  if (!m_thread.joinable()) {
    return;
  }
  m_stopping = true;
  wake();
  m_thread.join();
  m_listenFd.reset();
  m_wakeFd.reset();
}

// An eventfd adds up its writes, so several wakes before the next read cause one pass. A failed
// write can be ignored when the counter is full, since the descriptor is then readable already.
void LinkServer::wake() {
  const uint64_t one = 1;
  if (m_wakeFd) {
    [[maybe_unused]] const ssize_t ignored = ::write(m_wakeFd.get(), &one, sizeof one);
  }
}

int LinkServer::send(std::string_view deviceId, int service, std::string_view text) {
  return queue(deviceId, LinkCodec::serviceLine(service, text));
}

int LinkServer::tell(std::string_view deviceId, const char* code, std::string_view message) {
  return queue(deviceId, LinkCodec::errorLine(code, message));
}

// Returns -1 when this device is not the linked one or the queue has overflowed. Zero is no proof
// of delivery, as queued text is discarded when the link ends.
int LinkServer::queue(std::string_view deviceId, const std::string& line) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_linked || !LinkPeer::sameDevice(m_linked->deviceId, deviceId) || m_overflow) {
      return -1;
    }
    // The size is tested before the append, so the queue can pass the limit by one line: with a
    // limit of 100 and exactly 100 bytes waiting, one more line is still taken and the next call
    // overflows.
    if (m_outgoing.size() > m_options.maxQueuedBytes) {
      m_overflow = true;  // the server thread drops the link: a phone that reads nothing is gone
    } else {
      m_outgoing += line;
      m_outgoing.push_back('\n');
    }
  }
  wake();
  return 0;
}

// Hands out a copy made under the lock; the phone may have gone by the time the caller uses it.
std::optional<LinkPeer> LinkServer::linkedPhone() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_linked;
}

void LinkServer::run() {
  std::vector<pollfd> polls;
  while (!m_stopping) {
    polls.clear();
    // The order of entries is fixed: 0 is the wake descriptor, 1 the listener, and i + 2 belongs
    // to m_connections[i].
    polls.push_back(pollfd{m_wakeFd.get(), POLLIN, 0});
    const Clock::time_point now = Clock::now();
    // Out of descriptors the listener stays readable: it is left out for a moment instead of spinning.
    const bool acceptPaused = now < m_acceptPausedUntil;
    // poll() ignores an entry with descriptor -1, so a paused listener keeps its place and the
    // indexes after it do not shift.
    polls.push_back(pollfd{acceptPaused ? -1 : m_listenFd.get(), POLLIN, 0});
    for (const auto& connection : m_connections) {
      // A peer that ended its side reads as ready for ever: only what we owe it is still watched.
      short events = connection->peerEnded ? 0 : POLLIN;
      if (!connection->out.empty()) {
        events |= POLLOUT;
      }
      polls.push_back(pollfd{connection->fd.get(), events, 0});
    }
    int timeoutMs = -1;
    if (acceptPaused) {
      // The cast drops fractions, so 1 is added: with 0.4 ms left the wait is 1 ms, not a run of
      // zero timeouts.
      timeoutMs = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(m_acceptPausedUntil - now).count() + 1);
    }
    for (const auto& connection : m_connections) {
      if (connection->state != State::LINKED) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(connection->deadline - now).count();
        // A deadline 5 ms past gives -4, clamped to 0, so the poll returns at once; a negative
        // value would mean waiting for ever. The upper clamp keeps the value within an int.
        const int wait = static_cast<int>(std::clamp<int64_t>(left + 1, 0, 60000));
        timeoutMs = timeoutMs < 0 ? wait : std::min(timeoutMs, wait);
      }
    }
    const int ready = ::poll(polls.data(), polls.size(), timeoutMs);
    if (ready < 0 && errno != EINTR) {
      break;
    }
    if (m_stopping) {
      break;
    }
    // Reading resets the counter, or the next poll would return at once. It comes before
    // takeOutgoing(), so a line queued after the read raises a new wake and is not left waiting.
    if (polls[0].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t ignored = ::read(m_wakeFd.get(), &count, sizeof count);
    }
    // Connections accepted below have no poll entry yet; only the first ones are looked at.
    const size_t polled = polls.size() - 2;
    for (size_t i = 0; i < polled && i < m_connections.size(); ++i) {
      Connection& connection = *m_connections[i];
      const short revents = polls[i + 2].revents;
      // Hang-ups and errors also go to readFrom(), where recv() tells an orderly end from a reset.
      if (!connection.peerEnded && (revents & (POLLIN | POLLHUP | POLLERR))) {
        readFrom(connection);
      }
      // A peer that ended its side and then went away shows as an error: the write finds it out.
      const short writable = connection.peerEnded ? (POLLOUT | POLLERR | POLLHUP) : POLLOUT;
      if (!connection.closed && (revents & writable)) {
        writeTo(connection);
      }
    }
    // Runs after the reads, so replies the listener queued during its callbacks leave in this same
    // pass.
    takeOutgoing();
    if (polls[1].revents & POLLIN) {
      acceptAll();
    }
    checkDeadlines();
    // The only removal during the loop. Erasing earlier would break the match between poll entries
    // and connections, and leave references held by the steps above dangling.
    m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                       [](const auto& connection) { return connection->closed; }),
                        m_connections.end());
  }
  drain();
  closeAll();
}

// Gives lines queued before the stop, and error lines still unsent, up to stopDrainMs to leave. It
// must run before closeAll(), which discards whatever remains.
void LinkServer::drain() {
  takeOutgoing();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_options.stopDrainMs);
  std::vector<pollfd> polls;
  std::vector<Connection*> waiting;
  for (;;) {
    polls.clear();
    waiting.clear();
    for (const auto& connection : m_connections) {
      if (!connection->closed && !connection->out.empty()) {
        polls.push_back(pollfd{connection->fd.get(), POLLOUT, 0});
        waiting.push_back(connection.get());
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (waiting.empty() || left <= 0) {
      return;
    }
    // A phone that reads nothing holds the host up no longer than the bound.
    if (::poll(polls.data(), polls.size(), static_cast<int>(left)) < 0 && errno != EINTR) {
      return;
    }
    // polls[i] and waiting[i] were filled together. The raw pointers stay valid because nothing is
    // erased from m_connections while draining.
    for (size_t i = 0; i < waiting.size(); ++i) {
      if (polls[i].revents & (POLLOUT | POLLERR | POLLHUP)) {
        writeTo(*waiting[i]);
      }
    }
  }
}

// Accepts until nothing is left, so one readiness event empties the whole backlog.
void LinkServer::acceptAll() {
  for (;;) {
    vclink::UniqueFd socket = vclink::TcpSocket::accept(m_listenFd.get());
    if (!socket) {
      // Only a shortage of descriptors or memory pauses accepting; other failures, such as an
      // empty backlog, just end this round.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        m_acceptPausedUntil = Clock::now() + std::chrono::milliseconds(m_options.acceptPauseMs);
        // The flag limits the report to one for each run of failures; the next successful accept
        // clears it.
        if (!m_acceptPaused) {
          m_acceptPaused = true;
          m_listener.onAcceptPaused("cannot take a connection (" + std::generic_category().message(errno) +
                                    "); accepting pauses and tries again");
        }
      }
      return;
    }
    m_acceptPaused = false;
    auto connection = std::make_unique<Connection>(std::move(socket));
    connection->peer.remoteIp = vclink::TcpSocket::peerAddress(connection->fd.get());
    connection->peer.localIp = vclink::TcpSocket::localAddress(connection->fd.get());
    connection->accepted = Clock::now();
    connection->deadline = connection->accepted + std::chrono::milliseconds(m_options.helloTimeoutMs);
    // Asked before the newcomer joins m_connections, so it is neither counted nor chosen as the
    // one to give way.
    const bool room = makeRoomFor(connection->peer.remoteIp);
    // The reference stays good after the move below, since the unique_ptr changes hands but the
    // object stays where it is.
    Connection& added = *connection;
    m_connections.push_back(std::move(connection));
    if (!room) {
      // Even a connection without a slot is kept in the list, so that its error line can be sent
      // and its end awaited.
      refuse(added, LinkErrorCode::kBusy, "too many connections wait for their hello");
      writeTo(added);
    }
  }
}

bool LinkServer::makeRoomFor(const std::string& remoteIp) {
  // Refused connections draining their error line hold no slot; only those still owing a hello do.
  size_t pending = 0;
  size_t fromAddress = 0;
  for (const auto& connection : m_connections) {
    if (connection->state == State::AWAITING_HELLO && !connection->closed) {
      ++pending;
      fromAddress += connection->peer.remoteIp == remoteIp ? 1 : 0;
    }
  }
  // With a per-address limit of 2 and two connections from this address pending, only those two
  // may give way, even if the total has room. When only the total is full, any address may.
  const bool addressFull = fromAddress >= m_options.maxPendingPerAddress;
  if (!addressFull && pending < m_options.maxPending) {
    return true;
  }
  // A hello is one short line sent at once: a connection that has not finished it in the idle time is
  // slow or idle. The silent ones go first, then the oldest; a full address gives up one of its own.
  const Clock::time_point idleBefore = Clock::now() - std::chrono::milliseconds(m_options.idleSlotMs);
  Connection* victim = nullptr;
  for (const auto& connection : m_connections) {
    if (connection->state != State::AWAITING_HELLO || connection->closed || connection->accepted > idleBefore ||
        (addressFull && connection->peer.remoteIp != remoteIp)) {
      continue;
    }
    // A silent connection of 3 seconds goes before one of 9 seconds that has sent 10 bytes;
    // between two of the same kind the older goes.
    if (victim == nullptr || (connection->received == 0 && victim->received != 0) ||
        ((connection->received == 0) == (victim->received == 0) && connection->accepted < victim->accepted)) {
      victim = connection.get();
    }
  }
  if (victim == nullptr) {
    return false;
  }
  // refuse() moves the victim out of AWAITING_HELLO, and that alone frees the slot.
  refuse(*victim, LinkErrorCode::kHelloTimeout, "no hello in time, and a new connection needs the slot");
  writeTo(*victim);
  return true;
}

// Reads until the socket has nothing more, which requires a non-blocking socket: on a blocking
// one, recv() would hold up all the connections.
void LinkServer::readFrom(Connection& connection) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::recv(connection.fd.get(), buffer, sizeof buffer, 0);
    if (got > 0) {
      connection.received += static_cast<size_t>(got);
      if (connection.state == State::CLOSING) {
        continue;  // drained and dropped: the peer must see our error line, not a reset
      }
      connection.reader.append(std::string_view(buffer, static_cast<size_t>(got)));
      std::string line;
      for (;;) {
        const vclink::LineReader::Status status = connection.reader.next(&line);
        if (status == vclink::LineReader::Status::NEED_MORE) {
          break;
        }
        if (status == vclink::LineReader::Status::TOO_LONG) {
          refuse(connection, LinkErrorCode::kLineTooLong, "a line is longer than 1048576 bytes");
          break;
        }
        handleLine(connection, line);
        // After a refusal the remaining lines in the reader are left unhandled, so nothing that
        // follows a bad line is acted on.
        if (connection.state == State::CLOSING) {
          break;
        }
      }
      // Answers go out at once, so a peer that half-closes right after its line still gets them.
      writeTo(connection);
      // The write may have found the peer gone and already reported the unlink; reading on could
      // only find the same end again.
      if (connection.closed) {
        return;
      }
      continue;
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    }
    endOfStream(connection, got == 0 ? "closed" : "reset");
    return;
  }
}

// After a reset nothing more can be delivered, so the connection closes at once whatever is still
// queued.
void LinkServer::endOfStream(Connection& connection, const std::string& reason) {
  if (connection.state == State::LINKED) {
    unlink(connection, reason);
  }
  // A peer that only shut its own side still reads: the error lines queued for it go out first.
  if (reason == "closed" && !connection.out.empty()) {
    connection.peerEnded = true;
    if (connection.state == State::CLOSING) {
      return;
    }
    connection.state = State::CLOSING;
    connection.deadline = Clock::now() + std::chrono::milliseconds(m_options.closeGraceMs);
    return;
  }
  connection.closed = true;
}

// Sends as much as the socket takes and removes just that part; the rest waits for POLLOUT. With
// nothing left to send it still has work for a CLOSING connection, which is why callers run it
// after refuse().
void LinkServer::writeTo(Connection& connection) {
  while (!connection.out.empty()) {
    // Without MSG_NOSIGNAL, writing to a vanished peer would raise SIGPIPE, which by default ends
    // the process.
    const ssize_t sent = ::send(connection.fd.get(), connection.out.data(), connection.out.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      connection.out.erase(0, static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    }
    if (connection.state == State::LINKED) {
      unlink(connection, "reset");
    }
    connection.closed = true;
    return;
  }
  if (connection.state == State::CLOSING && connection.peerEnded) {
    connection.closed = true;  // all it was owed is out, and it sends nothing more
    return;
  }
  if (connection.state == State::CLOSING && !connection.writeShut) {
    // The error line is out: tell the peer we are done and wait for its end (or the grace time).
    ::shutdown(connection.fd.get(), SHUT_WR);
    connection.writeShut = true;
  }
}

// The state decides what a line means: the first must be a hello, later ones service messages. A
// malformed message ends the link, whereas one for another service is answered with an error and
// the link stays up.
void LinkServer::handleLine(Connection& connection, const std::string& line) {
  if (connection.state == State::AWAITING_HELLO) {
    handleHello(connection, line);
    return;
  }
  std::string why;
  std::optional<vclink::LinkService> service = LinkCodec::parseService(line, &why);
  if (!service) {
    refuse(connection, LinkErrorCode::kBadLine, why);
    return;
  }
  if (service->service != LinkCodec::kCameraService) {
    connection.out +=
        LinkCodec::errorLine(LinkErrorCode::kUnknownService, "this host serves service 3 only; the line was dropped");
    connection.out.push_back('\n');
    return;
  }
  m_listener.onServiceMessage(connection.peer, service->service, service->data);
}

void LinkServer::handleHello(Connection& connection, const std::string& line) {
  std::string why;
  std::optional<vclink::LinkHello> hello = LinkCodec::parseHello(line, &why);
  if (!hello) {
    refuse(connection, LinkErrorCode::kBadHello, "the first line must be a hello: " + why);
    return;
  }
  // The token is checked before the busy test, so a phone with a wrong token hears only about the
  // token.
  if (!m_token.matches(hello->token)) {
    refuse(connection, LinkErrorCode::kBadToken, "the pairing token does not match");
    return;
  }
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Any existing link blocks a new one, even from the same device: a reconnecting phone is told
    // it is busy until its old link has been ended.
    if (m_linked) {
      // Refused outside the lock below: refuse() may report, and reports never run under the lock.
      why = "another phone is linked";
    } else {
      connection.peer.deviceId = hello->deviceId;
      connection.peer.deviceName = hello->deviceName;
      connection.peer.serviceVersion = hello->serviceVersion;
      m_linked = connection.peer;
      m_outgoing.clear();
      m_overflow = false;
    }
  }
  // why doubles as the busy flag, so it has to be still empty after a successful parseHello().
  if (!why.empty()) {
    refuse(connection, LinkErrorCode::kBusy, why);
    return;
  }
  connection.state = State::LINKED;
  // The welcome goes into the connection's own buffer before the callback. Lines sent by the
  // listener or another thread pass through m_outgoing and are added later, so the welcome stays
  // first.
  connection.out += LinkCodec::welcomeLine(connection.peer.deviceId);
  connection.out.push_back('\n');
  m_listener.onPhoneLinked(connection.peer);
}

// Queues the error line and starts the grace time, but sends nothing itself. A second refusal is
// ignored, so the peer gets one refusal line, and the listener hears of either an unlink or a
// refused link, not both.
void LinkServer::refuse(Connection& connection, const char* code, const std::string& message) {
  if (connection.state == State::CLOSING) {
    return;
  }
  const bool wasLinked = connection.state == State::LINKED;
  connection.state = State::CLOSING;
  connection.out += LinkCodec::errorLine(code, message);
  connection.out.push_back('\n');
  connection.deadline = Clock::now() + std::chrono::milliseconds(m_options.closeGraceMs);
  if (wasLinked) {
    unlink(connection, code);
  } else {
    m_listener.onLinkRefused(connection.peer.remoteIp, code, message);
  }
}

// Call this only for the linked connection: m_linked is cleared without comparing. The lock is
// released before the callback, so the listener can call send() or linkedPhone() there without
// deadlocking on the non-recursive mutex.
void LinkServer::unlink(Connection& connection, const std::string& reason) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_linked.reset();
    m_outgoing.clear();
    m_overflow = false;
  }
  if (connection.state == State::LINKED) {
    connection.state = State::CLOSING;
  }
  m_listener.onPhoneUnlinked(connection.peer, reason);
}

void LinkServer::takeOutgoing() {
  std::string lines;
  bool overflow = false;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Swapping keeps the lock short: senders are not held up while the socket is written.
    lines.swap(m_outgoing);
    overflow = m_overflow;
  }
  for (const auto& connection : m_connections) {
    if (connection->state != State::LINKED) {
      continue;
    }
    // The connection's own buffer needs the same bound, because each pass empties m_outgoing into
    // it and a phone that does not read would make it grow instead.
    if (overflow || connection->out.size() > m_options.maxQueuedBytes) {
      unlink(*connection, "slow-reader");
      connection->closed = true;
      return;
    }
    connection->out += lines;
    writeTo(*connection);
    // At most one connection is linked, so the search ends here. When none is, the swapped lines
    // are dropped.
    return;
  }
}

// A linked phone has no deadline. A connection that misses its hello expires twice: first it is
// refused and given closeGraceMs, then, if its end has not come by then, it is closed.
void LinkServer::checkDeadlines() {
  const Clock::time_point now = Clock::now();
  for (const auto& connection : m_connections) {
    if (connection->closed || connection->state == State::LINKED || now < connection->deadline) {
      continue;
    }
    if (connection->state == State::AWAITING_HELLO) {
      refuse(*connection, LinkErrorCode::kHelloTimeout, "no hello within the time allowed");
      writeTo(*connection);
    } else {
      connection->closed = true;  // the grace time is over
    }
  }
}

// Only the linked phone's end is reported; the others are dropped without a callback. Clearing the
// list destroys the connections and with them their sockets.
void LinkServer::closeAll() {
  for (const auto& connection : m_connections) {
    if (connection->state == State::LINKED) {
      unlink(*connection, "host-stopping");
    }
  }
  m_connections.clear();
}

}  // namespace vcamhost
