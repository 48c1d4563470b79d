// A stand-in for FlightGear's telnet property server in data mode, for the tests: a property
// tree in a map, "get", "set" and "run" with CR LF framing, a record of every command, and the
// means to close the connection or to stop answering.
#ifndef SKYRELAY_TESTS_PLATFORM_FAKE_PROPERTY_SERVER_H_
#define SKYRELAY_TESTS_PLATFORM_FAKE_PROPERTY_SERVER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/loopback.h"

class FakePropertyServer {
 public:
  explicit FakePropertyServer(std::map<std::string, std::string> properties)
      : props_(std::move(properties)) {
    listen_fd_ = loopback::Listen(&port_, 4);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakePropertyServer() {
    stop_ = true;
    thread_.join();
    close(listen_fd_);
  }
  int port() const { return port_; }
  std::string Get(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = props_.find(path);
    return it == props_.end() ? std::string() : it->second;
  }
  void Put(const std::string& path, const std::string& value) {
    std::lock_guard<std::mutex> lock(mu_);
    props_[path] = value;
  }
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> lock(mu_);
    return commands_;
  }
  /// The client's round trips of reads, oldest first: how many "get" commands each read of the
  /// connection carried (a client pipelines a batch of gets in one write).
  std::vector<std::size_t> GetBatches() {
    std::lock_guard<std::mutex> lock(mu_);
    return get_batches_;
  }
  /// Closes the client's connection, as FlightGear does when it quits.
  void CloseClient() { close_client_ = true; }
  /// Stops answering while the connection stays up, as a stuck FlightGear would.
  void GoSilent() { silent_ = true; }

 private:
  void Serve() {
    int client = -1;
    std::string buffer;
    while (!stop_) {
      if (client >= 0 && close_client_) {
        close(client);
        client = -1;
      }
      pollfd p[2] = {{listen_fd_, POLLIN, 0}, {client, POLLIN, 0}};
      if (poll(p, client >= 0 ? 2 : 1, 10) <= 0) continue;
      if (p[0].revents & POLLIN) {
        if (client >= 0) close(client);
        client = accept(listen_fd_, nullptr, nullptr);
        buffer.clear();
        continue;
      }
      char chunk[4096];
      const ssize_t n = recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) {
        close(client);
        client = -1;
        continue;
      }
      buffer.append(chunk, n);
      std::size_t gets = 0;
      for (auto eol = buffer.find("\r\n"); eol != std::string::npos; eol = buffer.find("\r\n")) {
        const std::string line = buffer.substr(0, eol);
        buffer.erase(0, eol + 2);
        if (line.rfind("get ", 0) == 0) ++gets;
        Handle(client, line);
      }
      if (gets > 0) {
        std::lock_guard<std::mutex> lock(mu_);
        get_batches_.push_back(gets);
      }
    }
    if (client >= 0) close(client);
  }
  void Handle(int client, const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    commands_.push_back(line);
    if (silent_) return;
    if (line.rfind("get ", 0) == 0) {
      auto it = props_.find(line.substr(4));
      const std::string reply = (it == props_.end() ? std::string() : it->second) + "\r\n";
      send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    } else if (line.rfind("set ", 0) == 0) {
      const auto space = line.find(' ', 4);
      props_[line.substr(4, space - 4)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
  }

  int listen_fd_ = -1, port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false}, close_client_{false}, silent_{false};
  std::mutex mu_;
  std::map<std::string, std::string> props_;
  std::vector<std::string> commands_;
  std::vector<std::size_t> get_batches_;
};

#endif  // SKYRELAY_TESTS_PLATFORM_FAKE_PROPERTY_SERVER_H_
