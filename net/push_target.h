// Where the simulator thread's documents go: the most recently accepted connection, while it is
// still open and its client has said hello. Sessions publish, authenticate and withdraw their
// sockets here; a withdrawal waits for a send in progress, so a document never reaches a closed
// or reused socket. A client that stops reading cannot stall the simulator thread: a push that
// cannot be handed to the socket within about a second is dropped, and that connection gets no
// further pushes. Thread-safe.
#ifndef SKYRELAY_NET_PUSH_TARGET_H_
#define SKYRELAY_NET_PUSH_TARGET_H_

#include <atomic>
#include <cstddef>
#include <mutex>

/// The socket of the most recently accepted client connection (-1 before the first).
extern std::atomic<int> g_clientSocket;

class PushTarget {
 public:
  static PushTarget& Instance();

  /// How long one send may wait for room in the socket.
  static constexpr int kSendTimeoutMs = 1000;

  /// A session accepted `fd`: it becomes the newest connection, not yet authenticated. Bounds
  /// the socket's sends by kSendTimeoutMs.
  void Publish(int fd);
  /// The client on `fd` said hello; pushes go to it while it is still the newest connection.
  void Authenticate(int fd);
  /// The session is about to close `fd`; call before closing it.
  void Withdraw(int fd);
  /// Sends `data` whole, in one send call, to the target; false when there is none or the send
  /// failed.
  bool Send(const char* data, std::size_t length);
  /// Sends a session's own reply on `fd` in one send call, never in the middle of a push.
  /// False when the send failed.
  bool SendReply(int fd, const char* data, std::size_t length);
  /// The socket that pushes go to now, or -1.
  int Target();

 private:
  std::mutex mu_;
  int newest_ = -1;
  bool authenticated_ = false;
  bool stalled_ = false;  // a push timed out: no more pushes to this connection
};

#endif  // SKYRELAY_NET_PUSH_TARGET_H_
