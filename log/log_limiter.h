// Keeps peers that have not paired from filling the disk through the log: lines are grouped by a
// key (a peer's address and the kind of line); in each window of a key only its first few lines
// are written, the rest are counted and summarised in one line ("KEY: N similar lines in the
// last S s") once the window has closed. Thread-safe: any thread may use a limiter.
#ifndef SKYRELAY_LOG_LOG_LIMITER_H_
#define SKYRELAY_LOG_LOG_LIMITER_H_

#include <cstdarg>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/write_log.h"

namespace skylog {

class LogLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  /// A key's window that closed with lines held back.
  struct Summary {
    std::string key;
    unsigned long long held_back = 0;
    long long seconds = 0;  // from the window's first line to the summary, at least 1
  };

  /// Lets `lines` lines of each key through per `window`, counting at most `max_keys` keys at
  /// once (lines of further keys share the key "other peers"). `now` reads the clock.
  LogLimiter(int lines, std::chrono::milliseconds window, std::size_t max_keys = 4096,
             std::function<Clock::time_point()> now = Clock::now);
  LogLimiter(const LogLimiter&) = delete;
  LogLimiter& operator=(const LogLimiter&) = delete;

  /// True when a line of `key` may be written now; false when it is held back and counted.
  /// Appends to `closed` the summaries of windows that have closed by now, oldest first.
  bool ShouldLog(std::string_view key, std::vector<Summary>* closed);
  /// The summaries of windows that have closed by now.
  std::vector<Summary> TakeClosed();

  /// ShouldLog, writing the closed windows' summaries and then, when let through, the line.
  /// True when the line was written.
  bool Write(std::string_view key, const char* format, ...) __attribute__((format(printf, 3, 4)));
  /// Write with the arguments as a va_list.
  bool VWrite(std::string_view key, const char* format, va_list args);
  /// Writes the summaries of windows that have closed by now: a timer calls it, so that a
  /// summary does not wait for the next line.
  void WriteClosed();

  /// Forgets every window, held-back lines included (tests that must see each line).
  void Reset();

  /// "KEY: N similar lines in the last S s".
  static std::string SummaryText(const Summary& summary);

 private:
  struct Window {
    Clock::time_point start;
    int written = 0;
    unsigned long long held_back = 0;
  };
  // Moves every window that has closed by `now` to `closed`; called with mu_ held.
  void Sweep(Clock::time_point now, std::vector<Summary>* closed);

  const int lines_;
  const std::chrono::milliseconds window_;
  const std::size_t max_keys_;
  const std::function<Clock::time_point()> now_;
  std::mutex mu_;
  std::map<std::string, Window, std::less<>> windows_;
  std::optional<Clock::time_point> next_close_;  // the earliest end of an open window
};

/// Writes each summary as a log line.
void WriteSummaries(const std::vector<LogLimiter::Summary>& summaries);

/// The limiter for lines of clients that have not paired: one line per key in 5 s.
LogLimiter& UnpairedPeers();

/// The key of the lines of a client at `address` (dotted) that has not paired:
/// "* unpaired client ADDRESS".
std::string UnpairedClientKey(std::string_view address);

/// UnpairedPeers().Write(key, format, ...): one line of a peer that has not paired.
bool Limited(std::string_view key, const char* format, ...) __attribute__((format(printf, 2, 3)));

/// While one lives on a thread, the log lines that thread writes go through as one: all of
/// them when `limiter` let `key` through at construction, none otherwise (they count once in
/// the key's summary). A client's received line and the lines it causes are one line of its
/// kind. Summaries of closed windows are written at construction. Not to be nested.
class LimitedLines {
 public:
  LimitedLines(LogLimiter& limiter, std::string_view key);
  LimitedLines(const LimitedLines&) = delete;
  LimitedLines& operator=(const LimitedLines&) = delete;
  /// The lines are written.
  bool written() const { return !dropped_.has_value(); }

 private:
  std::optional<DroppedLines> dropped_;
};

}  // namespace skylog

#endif  // SKYRELAY_LOG_LOG_LIMITER_H_
