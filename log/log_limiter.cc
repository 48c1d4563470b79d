#include "log/log_limiter.h"

#include <algorithm>
#include <cstdio>

namespace skylog {

namespace {

constexpr char kOtherPeers[] = "other peers";

}  // namespace

LogLimiter::LogLimiter(int lines, std::chrono::milliseconds window, std::size_t max_keys,
                       std::function<Clock::time_point()> now)
    : lines_(lines), window_(window), max_keys_(max_keys), now_(std::move(now)) {}

void LogLimiter::Sweep(Clock::time_point now, std::vector<Summary>* closed) {
  if (!next_close_ || now < *next_close_) return;
  next_close_.reset();
  std::vector<Summary> found;
  for (auto it = windows_.begin(); it != windows_.end();) {
    const Window& w = it->second;
    const Clock::time_point end = w.start + window_;
    if (now < end) {
      if (!next_close_ || end < *next_close_) next_close_ = end;
      ++it;
      continue;
    }
    if (w.held_back > 0) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - w.start).count();
      found.push_back(Summary{it->first, w.held_back, std::max<long long>(1, (ms + 500) / 1000)});
    }
    it = windows_.erase(it);
  }
  // Oldest window first.
  std::stable_sort(found.begin(), found.end(),
                   [](const Summary& a, const Summary& b) { return a.seconds > b.seconds; });
  closed->insert(closed->end(), found.begin(), found.end());
}

bool LogLimiter::ShouldLog(std::string_view key, std::vector<Summary>* closed) {
  const Clock::time_point now = now_();
  std::lock_guard<std::mutex> lock(mu_);
  Sweep(now, closed);
  auto it = windows_.find(key);
  if (it == windows_.end()) {
    // A flood of keys shares one window once the table is full.
    if (windows_.size() >= max_keys_) key = kOtherPeers;
    it = windows_.find(key);
    if (it == windows_.end()) {
      it = windows_.emplace(std::string(key), Window{now}).first;
      if (!next_close_ || now + window_ < *next_close_) next_close_ = now + window_;
    }
  }
  Window& w = it->second;
  if (w.written < lines_) {
    ++w.written;
    return true;
  }
  ++w.held_back;
  return false;
}

std::vector<LogLimiter::Summary> LogLimiter::TakeClosed() {
  const Clock::time_point now = now_();
  std::vector<Summary> closed;
  std::lock_guard<std::mutex> lock(mu_);
  Sweep(now, &closed);
  return closed;
}

bool LogLimiter::VWrite(std::string_view key, const char* format, va_list args) {
  std::vector<Summary> closed;
  const bool write = ShouldLog(key, &closed);
  WriteSummaries(closed);
  if (write) VWriteLog(format, args);
  return write;
}

bool LogLimiter::Write(std::string_view key, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool written = VWrite(key, format, args);
  va_end(args);
  return written;
}

void LogLimiter::WriteClosed() { WriteSummaries(TakeClosed()); }

void LogLimiter::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  windows_.clear();
  next_close_.reset();
}

std::string LogLimiter::SummaryText(const Summary& summary) {
  char tail[96];
  std::snprintf(tail, sizeof tail, ": %llu similar %s in the last %lld s", summary.held_back,
                summary.held_back == 1 ? "line" : "lines", summary.seconds);
  return summary.key + tail;
}

void WriteSummaries(const std::vector<LogLimiter::Summary>& summaries) {
  for (const LogLimiter::Summary& s : summaries) {
    WriteLog("%s", LogLimiter::SummaryText(s).c_str());
  }
}

LogLimiter& UnpairedPeers() {
  // Never destroyed: session threads may log while the process exits.
  static auto* limiter = new LogLimiter(1, std::chrono::seconds(5));
  return *limiter;
}

std::string UnpairedClientKey(std::string_view address) {
  return "* unpaired client " + std::string(address);
}

bool Limited(std::string_view key, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool written = UnpairedPeers().VWrite(key, format, args);
  va_end(args);
  return written;
}

LimitedLines::LimitedLines(LogLimiter& limiter, std::string_view key) {
  std::vector<LogLimiter::Summary> closed;
  const bool write = limiter.ShouldLog(key, &closed);
  WriteSummaries(closed);
  if (!write) dropped_.emplace();
}

}  // namespace skylog
