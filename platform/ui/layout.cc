#include "platform/ui/layout.h"

namespace ui {

namespace {
int Round(int units, int per_cell) { return (units * 2 + per_cell) / (per_cell * 2); }
}  // namespace

CellRect ToCells(int x, int y, int cx, int cy) {
  const int col = Round(x, 4), row = Round(y, 8);
  const int right = Round(x + cx, 4), bottom = Round(y + cy, 8);
  return CellRect{col, row, right > col ? right - col : 1, bottom > row ? bottom - row : 1};
}

}  // namespace ui
