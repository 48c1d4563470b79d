// CString: the dialog framework's text as an ANSI build keeps it, single-byte text in the
// application's code page (Windows-1252), with the line index and bound of LineText. Only what
// the application uses.
#ifndef SKYRELAY_PLATFORM_UI_CSTRING_H_
#define SKYRELAY_PLATFORM_UI_CSTRING_H_

#include <string_view>

#include "platform/ui/edit_text.h"

class CString : public ui::LineText {
 public:
  CString& operator+=(std::string_view text) {
    Append(text);
    return *this;
  }
};

#endif  // SKYRELAY_PLATFORM_UI_CSTRING_H_
