#include "log/write_log.h"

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
  std::FILE* log = std::fopen(skylog::LogFileName().c_str(), "a+");
  if (log == nullptr) {
    // This platform has no debugger output channel: standard error stands in for it.
    std::fputs("Log file open failed.\n", stderr);
    std::exit(1);
  }
  const std::string stamp = skylog::FormatStamp(std::time(nullptr));
  std::fprintf(log, "%s ", stamp.c_str());
  va_list args;
  va_start(args, format);
  std::vfprintf(log, format, args);
  va_end(args);
  std::fputs("\n", log);
  std::fclose(log);
}
