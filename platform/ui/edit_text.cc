#include "platform/ui/edit_text.h"

#include <algorithm>

namespace ui {

LineText::LineText(std::size_t max_lines, std::size_t max_bytes)
    : max_lines_(max_lines), max_bytes_(max_bytes) {
  starts_.push_back(0);
}

void LineText::Clear() {
  bytes_.clear();
  starts_.assign(1, base_);
}

void LineText::Append(std::string_view text) {
  const std::uint64_t at = end();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    const bool after_cr = i > 0 ? text[i - 1] == '\r' : (!bytes_.empty() && bytes_.back() == '\r');
    if (after_cr) starts_.push_back(at + i + 1);
  }
  // Grow the buffer no further than the bound allows, so that doubling never leaves it twice
  // the size the text may reach.
  const std::size_t needed = bytes_.size() + text.size();
  if (needed > bytes_.capacity()) {
    bytes_.reserve(std::min(std::max(bytes_.capacity() * 2, needed),
                            std::max(needed, max_bytes_ + max_bytes_ / 4)));
  }
  bytes_.append(text);
  Trim();
}

// Drops the oldest lines once the text passes its bounds by a quarter, so that the cost of
// moving the kept bytes is spread over many appends.
void LineText::Trim() {
  if (starts_.size() <= max_lines_ + max_lines_ / 4 &&
      bytes_.size() <= max_bytes_ + max_bytes_ / 4) {
    return;
  }
  const std::uint64_t last = end();
  while (starts_.size() > 1 && (starts_.size() > max_lines_ || last - starts_.front() > max_bytes_)) {
    starts_.pop_front();
  }
  bytes_.erase(0, static_cast<std::size_t>(starts_.front() - base_));
  base_ = starts_.front();
}

std::string_view LineText::From(std::uint64_t from) const {
  if (from <= base_) return bytes_;
  if (from >= end()) return std::string_view();
  return std::string_view(bytes_).substr(static_cast<std::size_t>(from - base_));
}

std::string_view LineText::Line(std::size_t i) const {
  if (i >= starts_.size()) return std::string_view();
  const std::size_t from = static_cast<std::size_t>(starts_[i] - base_);
  const std::size_t to =
      i + 1 < starts_.size() ? static_cast<std::size_t>(starts_[i + 1] - base_) - 2 : bytes_.size();
  return std::string_view(bytes_).substr(from, to - from);
}

}  // namespace ui
