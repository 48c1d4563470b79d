// Radio tuning: the client's decimal numbers become codes whose hexadecimal digits are the
// value's decimal digits (BCD), sent to the ADF, the two NAV receivers and the transponder.
// Runs on the session thread of the line; keeps no state.
#ifndef SKYRELAY_COMMANDS_RADIO_TUNING_H_
#define SKYRELAY_COMMANDS_RADIO_TUNING_H_

#include <cstddef>

#include "platform/simconnect/simconnect.h"

/// Each takes the whole received line, command word included, without its CR LF.
void HandleChangeAdf(const char* line);
void HandleChangeVor(const char* line);
void HandleXpndr(const char* line);

/// printf into a 32-byte buffer; the bound is the operation's own. Returns what snprintf does.
int FormatNumber(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));

/// Re-reads the digits of `value` written in base `from` as digits in base `to`: 1200 from 10
/// to 16 is 0x1200. 32-bit unsigned arithmetic; a product beyond 32 bits keeps its low bits.
DWORD ConvertBase(DWORD value, DWORD from, DWORD to);

#endif  // SKYRELAY_COMMANDS_RADIO_TUNING_H_
