// The real program, started headless on the built-in simulator with the trace on, driven by a
// client on loopback. These tests bind port 62666 and never run beside each other.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "tests/test_support.h"

namespace {

using testing_support::ReadFile;
using testing_support::ScopedTempDir;

constexpr int kPort = 62666;

// One run of the program in a folder of its own.
class Program {
 public:
  explicit Program(std::vector<std::string> args, std::vector<std::string> env = {}) {
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir_.path().c_str()) != 0) _exit(127);
      const int out = open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in = open("/dev/null", O_RDONLY);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv{const_cast<char*>(SKYRELAY_BINARY)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(SKYRELAY_BINARY, argv.data());
      _exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  /// Waits for the end; returns the exit code, or -1 if it did not end within `ms`.
  int Wait(int ms = 5000) {
    for (int i = 0; i < ms; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
  }
  void Signal(int sig) { kill(pid_, sig); }
  std::string File(const std::string& name) const { return ReadFile(dir_.File(name)); }
  /// Waits until the log holds `text`: requests made before the simulator connection is open
  /// reach nothing, as with the original.
  bool WaitForLog(const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
      if (File("skyrelay.log").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  ScopedTempDir dir_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// A client on loopback; connects as soon as the program listens.
class Client {
 public:
  Client() {
    for (int i = 0; i < 500; ++i) {
      fd_ = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(kPort);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return;
      close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  /// Sends one line and gives the program time to take it as one receive.
  void Line(const std::string& text) {
    ASSERT_EQ(send(fd_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  /// What arrives until `until` is in it, the peer closes, or `ms` pass.
  std::string Read(const std::string& until, int ms, bool* closed = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end &&
           (until.empty() || got_.find(until) == std::string::npos)) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        if (closed) *closed = true;
        break;
      }
      got_.append(buf, n);
    }
    std::string out;
    out.swap(got_);
    return out;
  }

 private:
  int fd_ = -1;
  std::string got_;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ProgramTest, PairFlyAndQuit) {
  Program p({"--headless", "--sim-trace", "sim.trace"});
  Client c;
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(p.WaitForLog("SimConnect_Open connected"));
  c.Line("throttle_50\r\n");  // before the hello: nothing reaches the simulator
  EXPECT_FALSE(Contains(p.File("sim.trace"), "SimConnect_TransmitClientEvent"));

  c.Line("QRZpairing_req\r\n");
  const std::string aircraft = c.Read("</skyrelay>\r\n", 3000);
  EXPECT_EQ(
      aircraft.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><skyrelay><version>2.70</version>"
                     "<info>aircraft</info><atc_id>",
                     0),
      0u)
      << aircraft;
  c.Line("ping\r\n");
  const std::string position = c.Read("</skyrelay>\r\n", 3000);
  EXPECT_TRUE(Contains(position, "<info>position</info><zulutime>")) << position;
  c.Line("throttle_50\r\n");
  EXPECT_TRUE(
      Contains(p.File("sim.trace"),
               "SimConnect_TransmitClientEvent object=0 event=65 data=0 priority=1 flags=16 -> 0"));

  bool closed = false;
  c.Line("quit\r\n");
  const std::string reply = c.Read("", 2000, &closed);
  // A position document may come first; the reply is the last 85 bytes.
  const std::string expected =
      "<?xml version=\"2.70\" "
      "encoding=\"UTF-8\"?><skyrelay><info>quit_res</info></skyrelay>\r\n\r\n";
  ASSERT_GE(reply.size(), expected.size());
  EXPECT_EQ(reply.substr(reply.size() - expected.size()), expected);
  EXPECT_TRUE(closed);

  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
  const std::string log = p.File("skyrelay.log");
  EXPECT_TRUE(Contains(log, " Starting skyrelay version 2.70\n"));
  EXPECT_TRUE(Contains(log, " 16 FlagStatus 0 > **************\n"));
  EXPECT_TRUE(Contains(log, " 6 FlagStatus 1 > ping\n"));
  EXPECT_TRUE(Contains(p.File("stdout"), "\nthrottle_50\n"));
}

TEST(ProgramTest, PortAlreadyTakenEndsWithCodeOne) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kPort);
  const int on = 1;  // earlier runs may leave closing connections on the port
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  Program p({"--headless"});
  EXPECT_EQ(p.Wait(), 1);
  close(fd);
  EXPECT_TRUE(Contains(p.File("stderr"), "skyrelay: ERROR binding in the server socket\n"))
      << p.File("stderr");
}

TEST(ProgramTest, BadSettingsEndWithCodeTwoBeforeAnythingStarts) {
  for (const char* token : {"short", "fifteen-chars-x", "tab\there-13ch"}) {
    Program p({"--headless", "--hello-token", token});
    EXPECT_EQ(p.Wait(), 2) << token;
    EXPECT_TRUE(Contains(p.File("stderr"), "hello token")) << token;
    EXPECT_EQ(p.File("skyrelay.log"), "") << "nothing started";
  }
  Program sim({"--headless", "--sim", "xplane"});
  EXPECT_EQ(sim.Wait(), 2);
}

TEST(ProgramTest, OwnHelloTokenAndGermanLocale) {
  Program p({"--headless", "--hello-token=MyPhone-123456"},
            {"LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8"});
  Client c;
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(p.WaitForLog("SimConnect_Open connected"));
  c.Line("QRZpairing_req\r\n");
  EXPECT_EQ(c.Read("</skyrelay>", 500), "") << "the default token no longer pairs";
  c.Line("MyPhone-123456\r\n");
  EXPECT_TRUE(Contains(c.Read("</skyrelay>\r\n", 3000), "<version>2.70</version>"));
  c.Line("ping\r\n");
  const std::string position = c.Read("</skyrelay>\r\n", 3000);
  EXPECT_TRUE(Contains(position, "<bank>0.000000</bank>"))
      << "a full stop whatever the locale: " << position;
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_TRUE(Contains(p.File("skyrelay.log"), "Starting skyrelay version 2.70"));
  EXPECT_FALSE(Contains(p.File("skyrelay.log"), "MyPhone-123456"));
}

}  // namespace
