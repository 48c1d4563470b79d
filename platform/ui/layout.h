// Dialog units on terminal cells: a dialog unit is a quarter of a cell across and an eighth of a
// cell down, each edge rounded to the nearest cell, so the 320 x 175 main dialog is 80 x 22.
#ifndef SKYRELAY_PLATFORM_UI_LAYOUT_H_
#define SKYRELAY_PLATFORM_UI_LAYOUT_H_

namespace ui {

struct CellRect {
  int col, row, width, height;
  bool operator==(const CellRect&) const = default;
};

/// The cells of a rectangle given in dialog units, relative to the dialog's top left cell.
CellRect ToCells(int x, int y, int cx, int cy);
/// Rows that a height of `cy` dialog units takes.
inline int ToCellsHeight(int cy) { return ToCells(0, 0, 4, cy).height; }

}  // namespace ui

#endif  // SKYRELAY_PLATFORM_UI_LAYOUT_H_
