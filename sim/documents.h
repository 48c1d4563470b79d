// The documents skyrelay pushes to the client, built byte for byte in caller-owned buffers: the
// aircraft's identity and its position. Pure functions; the simulator thread calls them.
#ifndef SKYRELAY_SIM_DOCUMENTS_H_
#define SKYRELAY_SIM_DOCUMENTS_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "sim/position_record.h"

/// An outgoing document: 1023 characters and the terminating zero.
constexpr std::size_t kDocumentBufferSize = 1024;
/// Room the aircraft strings have together in a document: 1023 less the 158 fixed bytes.
constexpr std::size_t kAircraftStringsBudget = 865;

/// `text` with `&`, `<` and `>` written as entities, so that a string placed in a document
/// keeps the document well formed.
std::string EscapeXml(std::string_view text);

/// The aircraft document. The strings are XML-escaped; when they together pass the budget,
/// whole characters are cut from the end of the title first, then the type, then the id, so that
/// the document stays whole. Returns its length.
int FormatAircraftDocument(char (&buf)[kDocumentBufferSize], const char* pszATC_ID,
                           const char* pszATC_TYPE, const char* pszTITLE);

/// The position document of one record. Returns its length (at most 1023).
int FormatPositionDocument(char (&buf)[kDocumentBufferSize], const PositionRecord& record);

#endif  // SKYRELAY_SIM_DOCUMENTS_H_
