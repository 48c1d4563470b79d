// Text that a window shows line by line and that only grows at its end: the bytes as the
// application handed them (single-byte text) with an index of where each line starts (CR LF ends
// a line). It keeps only its newest lines: past its line or byte bound the oldest whole lines go,
// so a window fed for hours stays bounded. Decoded for display only when drawn. Not thread-safe.
#ifndef SKYRELAY_PLATFORM_UI_EDIT_TEXT_H_
#define SKYRELAY_PLATFORM_UI_EDIT_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace ui {

class LineText {
 public:
  /// Newest lines kept by default: 10,000 data-window entries of two lines, or 4 MB.
  static constexpr std::size_t kDefaultMaxLines = 20000;
  static constexpr std::size_t kDefaultMaxBytes = 4 << 20;

  explicit LineText(std::size_t max_lines = kDefaultMaxLines,
                    std::size_t max_bytes = kDefaultMaxBytes);

  void Append(std::string_view bytes);
  void Clear();

  /// Bytes appended since the text was made or cleared, including those dropped since.
  std::uint64_t end() const { return base_ + bytes_.size(); }
  /// The kept bytes from position `from` (of end()'s count) on; all kept bytes when `from` was
  /// dropped already.
  std::string_view From(std::uint64_t from) const;
  std::string_view bytes() const { return bytes_; }
  std::size_t LineCount() const { return starts_.size(); }
  /// Line `i` of the kept lines, oldest first, without its CR LF.
  std::string_view Line(std::size_t i) const;

 private:
  void Trim();

  std::size_t max_lines_, max_bytes_;
  std::string bytes_;
  std::uint64_t base_ = 0;            // position of bytes_[0]
  std::deque<std::uint64_t> starts_;  // positions where kept lines start
};

/// An edit control's text; data exchange remembers which string it was last copied from.
class EditText : public LineText {
 public:
  using LineText::LineText;
  const void* synced_from = nullptr;
  std::uint64_t synced_end = 0;
};

}  // namespace ui

#endif  // SKYRELAY_PLATFORM_UI_EDIT_TEXT_H_
