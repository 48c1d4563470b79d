#include "platform/ui/edit_text.h"

#include "platform/ui/text.h"

namespace ui {

void EditText::Set(std::wstring_view text) {
  utf8_.clear();
  line_starts_.assign(1, 0);
  length_ = 0;
  last_ = 0;
  Append(text);
}

void EditText::Append(std::wstring_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\n' && (i > 0 ? text[i - 1] : last_) == L'\r') {
      utf8_ += ToUtf8(text.substr(start, i + 1 - start));
      start = i + 1;
      line_starts_.push_back(static_cast<std::uint32_t>(utf8_.size()));
    }
  }
  utf8_ += ToUtf8(text.substr(start));
  length_ += text.size();
  if (!text.empty()) last_ = text.back();
}

std::wstring EditText::Text() const { return FromUtf8(utf8_); }

std::wstring EditText::Line(std::size_t i) const {
  if (i >= line_starts_.size()) return std::wstring();
  const std::size_t from = line_starts_[i];
  std::size_t to = i + 1 < line_starts_.size() ? line_starts_[i + 1] - 2 : utf8_.size();
  return FromUtf8(std::string_view(utf8_).substr(from, to - from));
}

}  // namespace ui
