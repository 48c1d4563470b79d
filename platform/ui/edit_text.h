// The text of an edit control, kept as UTF-8 with an index of its lines (CR LF ends a line), so
// that appending costs the new text and drawing the tail never scans the history.
#ifndef SKYRELAY_PLATFORM_UI_EDIT_TEXT_H_
#define SKYRELAY_PLATFORM_UI_EDIT_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

class EditText {
 public:
  EditText() { line_starts_.push_back(0); }

  void Set(std::wstring_view text);
  void Append(std::wstring_view text);
  /// The whole text as wide characters.
  std::wstring Text() const;
  /// Length in wide characters.
  std::size_t Length() const { return length_; }
  std::size_t LineCount() const { return line_starts_.size(); }
  /// Line `i` without its CR LF.
  std::wstring Line(std::size_t i) const;
  /// The text stored since byte `from` of the UTF-8 form; with Utf8Size, lets a reader follow
  /// the text as it grows.
  std::string Utf8From(std::size_t from) const {
    return from < utf8_.size() ? utf8_.substr(from) : std::string();
  }
  std::size_t Utf8Size() const { return utf8_.size(); }

  /// Set by data exchange: which string this text was last copied from, its length and its tail
  /// at the time, so a later exchange can append only what the string gained.
  const void* synced_from = nullptr;
  std::size_t synced_size = 0;
  std::u16string synced_tail;

 private:
  std::string utf8_;
  std::vector<std::uint32_t> line_starts_;  // byte offsets into utf8_
  std::size_t length_ = 0;
  wchar_t last_ = 0;
};

}  // namespace ui

#endif  // SKYRELAY_PLATFORM_UI_EDIT_TEXT_H_
