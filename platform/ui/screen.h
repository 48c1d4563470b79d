// A grid of character cells that dialogs are drawn into before a front end shows it. Every
// character is made visible on the way in, so no control byte ever reaches a terminal.
#ifndef SKYRELAY_PLATFORM_UI_SCREEN_H_
#define SKYRELAY_PLATFORM_UI_SCREEN_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CDialog;

namespace ui {

enum Attr : std::uint8_t { kAttrNormal = 0, kAttrReverse = 1, kAttrBold = 2 };

struct Cell {
  wchar_t ch = L' ';
  std::uint8_t attr = kAttrNormal;
};

class Screen {
 public:
  /// `unicode` false: everything beyond ASCII is drawn as '?' and frames with + - |.
  Screen(int rows, int cols, bool unicode = true);
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  bool unicode() const { return unicode_; }
  /// Puts one character; cells outside the screen are skipped.
  void Put(int row, int col, wchar_t ch, std::uint8_t attr = kAttrNormal);
  /// Puts up to `width` characters of `text`.
  void Text(int row, int col, std::wstring_view text, int width, std::uint8_t attr = kAttrNormal);
  void Box(int row, int col, int height, int width, std::uint8_t attr = kAttrNormal);
  void Fill(int row, int col, int height, int width);
  const Cell& At(int row, int col) const { return cells_[row * cols_ + col]; }
  std::wstring RowText(int row) const;

 private:
  int rows_, cols_;
  bool unicode_;
  std::vector<Cell> cells_;
};

/// Where a dialog's top left cell goes: centred on the screen, never above or left of it.
void DialogOrigin(const CDialog& dlg, const Screen& screen, int* row, int* col);
/// Draws the open dialogs, bottom first, each with its controls, focus and open system menu.
void RenderDialogs(const std::vector<CDialog*>& stack, Screen* screen);

}  // namespace ui

#endif  // SKYRELAY_PLATFORM_UI_SCREEN_H_
