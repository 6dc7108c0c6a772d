// The stream port held from the moment the phone is told it: bound on the address the phone streams to, both
// of its sockets handed over once, and let go by its owner when nobody takes it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "media/HeldStreamPorts.h"

namespace {

std::string boundAddress(const StreamSocket& socket, uint16_t* port) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    return "none";
  }
  *port = ntohs(local.sin_port);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
  return text;
}

TEST(HeldStreamPorts, BindsTheAddressThePhoneStreamsTo) {
  const struct {
    const char* localAddress;
    const char* bound;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      // Unknown, or not an address of this machine: every address.
      {"", "0.0.0.0"},
      {"phone.local", "0.0.0.0"},
      {"203.0.113.7", "0.0.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.localAddress);
    const uint16_t port = HeldStreamPorts::reserve(c.localAddress, &c);
    ASSERT_NE(port, 0);
    EXPECT_TRUE(HeldStreamPorts::isHeld(port));
    std::optional<HeldStreamPorts::Sockets> sockets = HeldStreamPorts::take(port);
    ASSERT_TRUE(sockets.has_value());
    EXPECT_FALSE(HeldStreamPorts::isHeld(port));
    EXPECT_FALSE(HeldStreamPorts::take(port).has_value());  // handed over once
    uint16_t rtpPort = 0;
    uint16_t rtcpPort = 0;
    EXPECT_EQ(boundAddress(sockets->rtp, &rtpPort), c.bound);
    EXPECT_EQ(boundAddress(sockets->rtcp, &rtcpPort), c.bound);
    EXPECT_EQ(rtpPort, port);
    EXPECT_EQ(rtcpPort, port + 1);
  }
}

// Only its owner lets a held port go: a session that ends after its port number was taken again by another
// must not close that one's sockets.
TEST(HeldStreamPorts, OnlyItsOwnerLetsAPortGo) {
  const int owner = 0;
  const int other = 0;
  const uint16_t port = HeldStreamPorts::reserve("127.0.0.1", &owner);
  ASSERT_NE(port, 0);
  EXPECT_FALSE(StreamSocket::bind(in_addr{htonl(INADDR_LOOPBACK)}, port).valid());
  HeldStreamPorts::release(port, &other);
  EXPECT_TRUE(HeldStreamPorts::isHeld(port));
  EXPECT_FALSE(StreamSocket::bind(in_addr{htonl(INADDR_LOOPBACK)}, port).valid());
  HeldStreamPorts::release(port, &owner);
  EXPECT_FALSE(HeldStreamPorts::isHeld(port));
  EXPECT_TRUE(StreamSocket::bind(in_addr{htonl(INADDR_LOOPBACK)}, port).valid());
  EXPECT_TRUE(StreamSocket::bind(in_addr{htonl(INADDR_LOOPBACK)}, static_cast<uint16_t>(port + 1)).valid());
  HeldStreamPorts::release(port, &owner);  // no longer held: nothing happens
  HeldStreamPorts::release(-1, &owner);
  HeldStreamPorts::release(70000, &owner);
}

}  // namespace
