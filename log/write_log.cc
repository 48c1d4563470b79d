#include "log/write_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace skylog {

namespace {

std::mutex& LogMutex() {
  static auto* mu = new std::mutex;  // never destroyed: threads may log while the process exits
  return *mu;
}

std::string& LogFileName() {
  static auto* name = new std::string("skyrelay.log");
  return *name;
}

}  // namespace

std::string FormatStamp(std::time_t t) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr || tm.tm_mon < 0 || tm.tm_mon > 11) return std::string();
  char buf[128];
  int n = std::snprintf(buf, sizeof buf, "%s %02d %04d %02d:%02d:%02d", kMonths[tm.tm_mon],
                        tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::string();
  return std::string(buf, static_cast<std::size_t>(n));
}

void SetLogFileName(const std::string& name) {
  std::lock_guard<std::mutex> lock(LogMutex());
  LogFileName() = name;
}

}  // namespace skylog

void WriteLog(const char* format, ...) {
  std::lock_guard<std::mutex> lock(skylog::LogMutex());
  // "a+": created when missing, every write at the end. The line goes out in one write, so it
  // stays whole even beside another process appending to the same file.
  const int log =
      open(skylog::LogFileName().c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (log < 0) {
    // This platform has no debugger output channel: standard error stands in for it.
    std::fputs("Log file open failed.\n", stderr);
    std::exit(1);
  }
  std::string line = skylog::FormatStamp(std::time(nullptr));
  line += ' ';
  char buf[2048];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n >= static_cast<int>(sizeof buf)) {
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, again);
    line.append(big.data(), static_cast<std::size_t>(n));
  } else if (n > 0) {
    line.append(buf, static_cast<std::size_t>(n));
  }
  va_end(again);
  line += '\n';
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t w = write(log, line.data() + done, line.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  close(log);
}
