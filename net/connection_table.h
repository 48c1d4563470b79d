// The TCP client connections that have a session, for the client limit: who came first and who
// has paired. When the table is full, the oldest connection that has not paired makes room; paired
// sessions are never pushed out. Thread-safe: the UI thread admits, session threads mark and
// remove themselves (before closing their socket, so a shutdown never reaches a reused number).
#ifndef SKYRELAY_NET_CONNECTION_TABLE_H_
#define SKYRELAY_NET_CONNECTION_TABLE_H_

#include <cstddef>
#include <mutex>
#include <vector>

class ConnectionTable {
 public:
  static ConnectionTable& Instance();

  enum class Admission { kAdmitted, kMadeRoom, kRefused };

  /// Admits `fd` while fewer than `limit` connections hold a session; when full, shuts the oldest
  /// unpaired connection down (its session ends) and admits `fd` in its place; refuses `fd` when
  /// every connection has paired.
  Admission Admit(int fd, std::size_t limit);
  void MarkPaired(int fd);
  void Remove(int fd);
  std::size_t size();

 private:
  struct Entry {
    int fd;
    bool paired;
  };
  std::mutex mu_;
  std::vector<Entry> entries_;  // oldest first
};

#endif  // SKYRELAY_NET_CONNECTION_TABLE_H_
