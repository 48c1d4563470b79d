// Pieces for tests that run client sessions in-process: a host with a listening socket on an
// ephemeral loopback port, and clients for it.
#ifndef SKYRELAY_TESTS_NET_SESSION_HARNESS_H_
#define SKYRELAY_TESTS_NET_SESSION_HARNESS_H_

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "net/client_session.h"
#include "testing/loopback.h"

namespace session_harness {

class FakeHost : public SessionHost {
 public:
  FakeHost() { listen_fd_ = loopback::Listen(&port_); }
  ~FakeHost() override { close(listen_fd_); }
  int ListenSocket() override { return listen_fd_; }
  void AppendData(const std::wstring& entry) override {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.push_back(entry);
  }
  std::vector<std::wstring> entries() {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_;
  }
  int port() const { return port_; }

 private:
  int listen_fd_, port_;
  std::mutex mu_;
  std::vector<std::wstring> entries_;
};

inline int Connect(int port) {
  const int fd = loopback::Connect(port);
  EXPECT_GE(fd, 0);
  return fd;
}

// Reads what arrives within `ms`, until the peer closes or the time is up.
inline std::string ReadFor(int fd, int ms, bool* closed = nullptr) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    char buf[2048];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      break;
    }
    out.append(buf, n);
  }
  return out;
}

}  // namespace session_harness

#endif  // SKYRELAY_TESTS_NET_SESSION_HARNESS_H_
