// What travels on the client connection: received bytes cut into a line, and the three documents
// sent to the client, built byte for byte in caller-owned buffers. Pure functions; any thread.
#ifndef SKYRELAY_NET_WIRE_PROTOCOL_H_
#define SKYRELAY_NET_WIRE_PROTOCOL_H_

#include <cstddef>

#include "sim/position_record.h"

/// Data bytes of one receive; the line buffer holds one terminating zero byte more.
constexpr std::size_t kLineBufferSize = 1024;
/// An outgoing document: 1023 characters and the terminating zero.
constexpr std::size_t kDocumentBufferSize = 1024;
/// Room the aircraft strings have together in a document: 1023 less the 158 fixed bytes.
constexpr std::size_t kAircraftStringsBudget = 865;

/// Cuts the line at its last CR LF: the CR of the last CR LF pair in the 1024 data bytes
/// becomes a zero byte. `rbuf` is zero after the received bytes.
void TrimReceivedLine(char (&rbuf)[kLineBufferSize + 1]);

/// The quit reply with one CR LF; the session adds the second. Returns its length.
int FormatQuitReply(char (&buf)[kDocumentBufferSize]);

/// The aircraft document. Strings that together pass the budget are shortened, the title first,
/// then the type, then the id, so that the document stays whole. Returns its length.
int FormatAircraftDocument(char (&buf)[kDocumentBufferSize], const char* pszATC_ID,
                           const char* pszATC_TYPE, const char* pszTITLE);

/// The position document of one record. Returns its length (at most 1023).
int FormatPositionDocument(char (&buf)[kDocumentBufferSize], const PositionRecord& record);

#endif  // SKYRELAY_NET_WIRE_PROTOCOL_H_
