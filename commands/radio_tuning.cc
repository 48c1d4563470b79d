#include "commands/radio_tuning.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <optional>

#include "commands/command_args.h"
#include "commands/event_table.h"
#include "log/write_log.h"

namespace {

// The hexadecimal reading of a number's text, as "%x" reads it after leading blanks. A text of
// more than eight digits has no 32-bit code.
std::optional<DWORD> ReadHexCode(const char* text) {
  while (*text == ' ') ++text;
  DWORD code = 0;
  int digits = 0;
  for (; *text != '\0'; ++text) {
    int d;
    if (*text >= '0' && *text <= '9') {
      d = *text - '0';
    } else if (*text >= 'a' && *text <= 'f') {
      d = *text - 'a' + 10;
    } else if (*text >= 'A' && *text <= 'F') {
      d = *text - 'A' + 10;
    } else {
      break;
    }
    if (code == 0 && d == 0) continue;  // leading zeros do not count against the eight digits
    if (++digits > 8) return std::nullopt;
    code = code * 16 + static_cast<DWORD>(d);
  }
  return code;
}

// Reads the line's number scaled by `scale` into `buf` with `format` and returns its code.
// No code for a negative or non-finite value, or one with more than eight digits: such a
// frequency does not exist, and the radio is left as it was.
std::optional<DWORD> ScaledCode(const char* line, double scale, const char* format,
                                char (&buf)[kWordBufferSize]) {
  float freq = 0;
  ScanCommandArgs(line, buf, &freq, 1);
  const double scaled = static_cast<double>(freq) * scale + 0.0;  // + 0.0 turns -0 into 0
  FormatNumber(buf, format, scaled);
  if (!std::isfinite(scaled) || scaled < 0) return std::nullopt;
  return ReadHexCode(buf);
}

}  // namespace

int FormatNumber(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, kWordBufferSize, format, args);
  va_end(args);
  return n;
}

DWORD ConvertBase(DWORD value, DWORD from, DWORD to) {
  if (value == 0 || from < 2) return 0;
  return ConvertBase(value / from, from, to) * to + value % from;
}

void HandleChangeAdf(const char* line) {
  char buf[kWordBufferSize];
  std::optional<DWORD> code = ScaledCode(line, 10000, "%8.0f", buf);
  if (!code) return;
  WriteLog("adf: %s %s %x", line, buf, *code);
  TransmitEvent(EVENT_ADF_SET, *code, kCommandPriority);
}

void HandleChangeVor(const char* line) {
  char buf[kWordBufferSize];
  std::optional<DWORD> code = ScaledCode(line, 100, "%5.0f", buf);
  if (!code) return;
  if (LineBeginsWith(line, "change_vor1")) {
    WriteLog("vor1: %s %s %x", line, buf, *code);
    TransmitEvent(EVENT_NAV1_STBY_SET, *code, kCommandPriority);
    TransmitEvent(EVENT_NAV1_SWAP, 0, kCommandPriority);
  } else if (LineBeginsWith(line, "change_vor2")) {
    WriteLog("vor2: %s %s %x", line, buf, *code);
    TransmitEvent(EVENT_NAV2_STBY_SET, *code, kCommandPriority);
    TransmitEvent(EVENT_NAV2_SWAP, 0, kCommandPriority);
  }
}

void HandleXpndr(const char* line) {
  char buf[kWordBufferSize];
  float freq = 0;
  ScanCommandArgs(line, buf, &freq, 1);
  FormatNumber(buf, "%8.0f", static_cast<double>(freq));
  // The whole-number part must be a 32-bit unsigned number: no code for anything else.
  if (!std::isfinite(freq) || freq < 0 || static_cast<double>(freq) >= 4294967296.0) return;
  const DWORD code = ConvertBase(static_cast<DWORD>(freq), 10, 16);
  WriteLog("transponder: %s %s %x", line, buf, code);
  TransmitEvent(EVENT_XPNDR, code, kCommandPriority);
}
