#include "net/push_target.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

// A connected pair: the server side goes to the push target, the client side reads.
struct Pair {
  int server = -1, client = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    server = fds[0];
    client = fds[1];
  }
  ~Pair() {
    close(client);
    if (server >= 0) close(server);
  }
  std::string Pending() {
    char buf[256];
    ssize_t n = recv(client, buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, n) : std::string();
  }
};

TEST(PushTargetTest, OnlyTheNewestAuthenticatedOpenConnectionReceives) {
  PushTarget& t = PushTarget::Instance();
  Pair first, second;
  t.Publish(first.server);
  EXPECT_FALSE(t.Send("a", 1)) << "not authenticated yet";
  t.Authenticate(first.server);
  EXPECT_TRUE(t.Send("b", 1));
  EXPECT_EQ(first.Pending(), "b");

  t.Publish(second.server);
  EXPECT_FALSE(t.Send("c", 1)) << "the newest connection has not said hello";
  t.Authenticate(first.server);
  EXPECT_FALSE(t.Send("d", 1)) << "an older connection never takes pushes back";
  t.Authenticate(second.server);
  EXPECT_TRUE(t.Send("e", 1));
  EXPECT_EQ(first.Pending(), "");
  EXPECT_EQ(second.Pending(), "e");

  t.Withdraw(first.server);  // an older session closing changes nothing
  EXPECT_EQ(t.Target(), second.server);
  t.Withdraw(second.server);
  EXPECT_FALSE(t.Send("f", 1)) << "never to a closed socket";
  EXPECT_EQ(t.Target(), -1);
}

}  // namespace
