// The dialog framework's basic types and constants, under the names the application code uses.
#ifndef SKYRELAY_PLATFORM_UI_AFX_H_
#define SKYRELAY_PLATFORM_UI_AFX_H_

#include <cstdint>
#include <string>

#include "platform/ui/message_box.h"

using BOOL = int;
using UINT = unsigned int;
using UINT_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;
using LPARAM = std::intptr_t;
using WPARAM = std::uintptr_t;
using BYTE = unsigned char;
using LPCTSTR = const wchar_t*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

/// An icon: the framework draws it as a small picture from its resource number.
struct IconHandle {
  int resource = 0;
};
using HICON = const IconHandle*;
using HCURSOR = HICON;

// System commands.
constexpr UINT SC_MOVE = 0xF010;
constexpr UINT SC_CLOSE = 0xF060;
// Menu item kinds.
constexpr UINT MF_STRING = 0x0;
constexpr UINT MF_SEPARATOR = 0x800;

/// Loads string resource `id` into `out`; false when there is none.
BOOL LoadStringResource(std::wstring* out, UINT id);

#endif  // SKYRELAY_PLATFORM_UI_AFX_H_
