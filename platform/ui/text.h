// Text conversions of the user interface: single-byte client text read as Windows-1252, UTF-8
// storage, and the visible form of control characters, which never reach the terminal raw.
#ifndef SKYRELAY_PLATFORM_UI_TEXT_H_
#define SKYRELAY_PLATFORM_UI_TEXT_H_

#include <string>
#include <string_view>

namespace ui {

/// Decodes single-byte text as Windows-1252; its five unassigned bytes map to U+0081 and alike.
std::wstring DecodeWindows1252(std::string_view bytes);
/// Narrow text as the application's single-byte code page sees it (Windows-1252).
std::string EncodeWindows1252(std::wstring_view text);

std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);

/// The character to draw for `c`: control characters become their visible symbols
/// (U+2400 + c, U+2421 for DEL, U+FFFD for C1 controls).
wchar_t Visible(wchar_t c);

}  // namespace ui

#endif  // SKYRELAY_PLATFORM_UI_TEXT_H_
