// Pieces for tests that run client sessions in-process: a host that records what sessions hand
// it and lets a test wait for it, and TCP clients on loopback whose sessions run on threads.
#ifndef SKYRELAY_TESTS_NET_SESSION_HARNESS_H_
#define SKYRELAY_TESTS_NET_SESSION_HARNESS_H_

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/client_session.h"
#include "testing/loopback.h"

namespace session_harness {

class FakeHost : public SessionHost {
 public:
  void AppendData(std::string_view entry) override {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.emplace_back(entry);
  }
  void ShowError(const char* text) override {
    std::lock_guard<std::mutex> lock(mu_);
    errors_.emplace_back(text);
  }
  void LineHandled() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++handled_;
    cv_.notify_all();
  }
  void SessionEnded() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++ended_;
    cv_.notify_all();
  }
  std::vector<std::string> entries() {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_;
  }
  int handled() {
    std::lock_guard<std::mutex> lock(mu_);
    return handled_;
  }
  /// Waits up to 5 s until `n` lines in all have been handled.
  bool WaitHandled(int n) { return Wait([&] { return handled_ >= n; }); }
  /// Waits up to 5 s until `n` sessions in all have ended.
  bool WaitEnded(int n) { return Wait([&] { return ended_ >= n; }); }

 private:
  template <typename Pred>
  bool Wait(Pred pred) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(5), pred);
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> entries_, errors_;
  int handled_ = 0, ended_ = 0;
};

/// A listening socket on loopback; each Open connects a client and serves it with a session.
class Sessions {
 public:
  explicit Sessions(SessionHost* host) : host_(host) { listen_fd_ = loopback::Listen(&port_); }
  ~Sessions() {
    for (int fd : clients_) close(fd);
    for (auto& t : threads_) t.join();
    close(listen_fd_);
  }
  /// The client's socket.
  int Open() {
    const int c = loopback::Connect(port_);
    EXPECT_GE(c, 0);
    const int s = accept(listen_fd_, nullptr, nullptr);
    EXPECT_GE(s, 0);
    threads_.emplace_back([this, s] { ClientSession(host_, s, "127.0.0.1", 54321); });
    clients_.push_back(c);
    return c;
  }
  int port() const { return port_; }

 private:
  SessionHost* host_;
  int listen_fd_ = -1, port_ = 0;
  std::vector<int> clients_;
  std::vector<std::thread> threads_;
};

/// Reads what arrives within `ms`, until the peer closes or the time is up.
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

/// Reads until `text` has arrived, at most 5 s; what arrived.
inline std::string ReadUntil(int fd, const std::string& text) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (out.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    char buf[2048];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, n);
  }
  return out;
}

}  // namespace session_harness

#endif  // SKYRELAY_TESTS_NET_SESSION_HARNESS_H_
