#include "platform/ui/cstring.h"

CString& CString::operator+=(std::wstring_view text) {
  units_.reserve(units_.size() + text.size());
  for (wchar_t wc : text) {
    auto c = static_cast<char32_t>(wc);
    if (c > 0x10FFFF) c = 0xFFFD;
    if (c >= 0x10000) {
      c -= 0x10000;
      units_.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      units_.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      units_.push_back(static_cast<char16_t>(c));
    }
  }
  return *this;
}

std::wstring CString::Wide(std::size_t from) const {
  std::wstring out;
  out.reserve(units_.size() > from ? units_.size() - from : 0);
  for (std::size_t i = from; i < units_.size(); ++i) {
    const char16_t u = units_[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units_.size() && units_[i + 1] >= 0xDC00 &&
        units_[i + 1] < 0xE000) {
      out.push_back(
          static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (units_[i + 1] - 0xDC00)));
      ++i;
    } else {
      out.push_back(static_cast<wchar_t>(u));
    }
  }
  return out;
}
