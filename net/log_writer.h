// A log writer of its own for threads that must not wait on the log file: the web server's one
// io thread serves every web connection, so a web session keeps the log lines of each step and
// hands them here. One writer thread writes the batches in the order they were handed over,
// each line with the log's own open, append and close, so the lines of one session stay in
// order. Post and Log may be called from any thread; they never touch the file.
#ifndef SKYRELAY_NET_LOG_WRITER_H_
#define SKYRELAY_NET_LOG_WRITER_H_

#include <memory>
#include <string_view>

#include "log/write_log.h"

class LogWriter {
 public:
  /// Starts the writer thread; when no thread can be started, Post writes on the caller's thread.
  LogWriter();
  /// Writes everything handed over so far, then ends the writer thread.
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  /// Queues lines kept on the calling thread (skylog::DeferredLines::Take) to be written.
  void Post(skylog::KeptLines lines);
  /// Stamps `message` as WriteLog does, with the calling thread's redactions, and queues it.
  void Log(std::string_view message);
  /// Returns once every batch handed over before the call has been written.
  void Drain();

 private:
  struct State;
  static void Run(const std::shared_ptr<State>& s);
  std::shared_ptr<State> state_;  // shared with the writer thread, which may outlive a Drain
};

#endif  // SKYRELAY_NET_LOG_WRITER_H_
