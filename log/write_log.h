// The log: one stamped line per call, appended to "skyrelay.log" in the working directory.
// Any thread may call WriteLog at any time; calls are serialised by one process-wide lock and
// each opens, appends and closes the file.
#ifndef SKYRELAY_LOG_WRITE_LOG_H_
#define SKYRELAY_LOG_WRITE_LOG_H_

#include <ctime>
#include <string>

/// Appends "STAMP MESSAGE\n". Ends the process with exit code 1 when the file cannot be opened.
void WriteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace skylog {

/// "%b %d %Y %H:%M:%S" of `t` in local time, in the classic locale whatever the environment's;
/// empty when the time cannot be converted.
std::string FormatStamp(std::time_t t);

/// The file WriteLog appends to; "skyrelay.log" unless a test moves it.
void SetLogFileName(const std::string& name);

}  // namespace skylog

#endif  // SKYRELAY_LOG_WRITE_LOG_H_
