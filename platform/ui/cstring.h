// CString: the dialog framework's wide text, kept in UTF-16 as the Windows original keeps it,
// which halves its memory against wchar_t on Linux. Only what the application uses.
#ifndef SKYRELAY_PLATFORM_UI_CSTRING_H_
#define SKYRELAY_PLATFORM_UI_CSTRING_H_

#include <cstddef>
#include <string>
#include <string_view>

class CString {
 public:
  CString() = default;
  CString(std::wstring_view text) { *this += text; }  // NOLINT: converts like MFC's

  CString& operator+=(std::wstring_view text);
  CString& operator=(std::wstring_view text) {
    units_.clear();
    return *this += text;
  }
  /// Length in UTF-16 units.
  std::size_t GetLength() const { return units_.size(); }
  bool IsEmpty() const { return units_.empty(); }
  /// The text from UTF-16 unit `from` on, as wide characters.
  std::wstring Wide(std::size_t from = 0) const;
  const std::u16string& units() const { return units_; }
  bool operator==(const CString& other) const { return units_ == other.units_; }

 private:
  std::u16string units_;
};

#endif  // SKYRELAY_PLATFORM_UI_CSTRING_H_
