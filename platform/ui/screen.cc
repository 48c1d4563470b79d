#include "platform/ui/screen.h"

#include <algorithm>
#include <cwchar>

#include "platform/ui/dialog.h"
#include "platform/ui/layout.h"
#include "platform/ui/text.h"

namespace ui {

Screen::Screen(int rows, int cols, bool unicode)
    : rows_(std::max(rows, 0)),
      cols_(std::max(cols, 0)),
      unicode_(unicode),
      cells_(rows_ * cols_) {}

void Screen::Put(int row, int col, wchar_t ch, std::uint8_t attr) {
  if (row < 0 || col < 0 || row >= rows_ || col >= cols_) return;
  ch = Visible(ch);
  if (!unicode_ && ch > 0x7E) ch = L'?';
  cells_[row * cols_ + col] = Cell{ch, attr};
}

void Screen::Text(int row, int col, std::wstring_view text, int width, std::uint8_t attr) {
  const int n = std::min<int>(width, static_cast<int>(text.size()));
  for (int i = 0; i < n; ++i) Put(row, col + i, text[i], attr);
}

void Screen::Box(int row, int col, int height, int width, std::uint8_t attr) {
  if (height < 2 || width < 2) return;
  const wchar_t h = unicode_ ? L'\x2500' : L'-', v = unicode_ ? L'\x2502' : L'|';
  const wchar_t tl = unicode_ ? L'\x250C' : L'+', tr = unicode_ ? L'\x2510' : L'+';
  const wchar_t bl = unicode_ ? L'\x2514' : L'+', br = unicode_ ? L'\x2518' : L'+';
  for (int c = 1; c < width - 1; ++c) {
    Put(row, col + c, h, attr);
    Put(row + height - 1, col + c, h, attr);
  }
  for (int r = 1; r < height - 1; ++r) {
    Put(row + r, col, v, attr);
    Put(row + r, col + width - 1, v, attr);
  }
  Put(row, col, tl, attr);
  Put(row, col + width - 1, tr, attr);
  Put(row + height - 1, col, bl, attr);
  Put(row + height - 1, col + width - 1, br, attr);
}

void Screen::Fill(int row, int col, int height, int width) {
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) Put(row + r, col + c, L' ');
  }
}

std::wstring Screen::RowText(int row) const {
  std::wstring out;
  for (int c = 0; c < cols_; ++c) out.push_back(At(row, c).ch);
  return out;
}

namespace {

// A label's text without its mnemonic marks ("&&" stays one "&").
std::wstring Label(const ControlTemplate& t, const std::wstring& text) {
  if (t.style & kNoPrefix) return text;
  std::wstring out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'&' && i + 1 < text.size()) ++i;
    out.push_back(text[i]);
  }
  return out;
}

// The cells a static text may take on its row: its own, then free cells to the right, then to
// the left, so a label wider than its template rectangle stays readable.
void StaticSpan(CDialog& dlg, const Control& self, const CellRect& r, int inner_right, int len,
                int* from, int* to) {
  *from = r.col;
  *to = r.col + r.width;
  auto free_cell = [&](int col) {
    if (col < 1 || col >= inner_right) return false;
    for (const Control& c : dlg.controls()) {
      if (&c == &self) continue;
      const CellRect o = ToCells(c.tmpl.x, c.tmpl.y, c.tmpl.cx, c.tmpl.cy);
      if (r.row >= o.row && r.row < o.row + o.height && col >= o.col - 1 && col < o.col + o.width) {
        return false;
      }
    }
    return true;
  };
  while (*to - *from < len && free_cell(*to)) ++*to;
  while (*to - *from < len && free_cell(*from - 1)) --*from;
}

void DrawEdit(Screen* s, const Control& c, int row, int col, const CellRect& r, bool focused) {
  const bool border = c.tmpl.style & kBorder;
  if (border) s->Box(row, col, r.height, r.width, focused ? kAttrBold : kAttrNormal);
  const int inset = border ? 1 : 0;
  const int height = r.height - 2 * inset, width = r.width - 2 * inset;
  if (height <= 0 || width <= 0) return;
  const int total = static_cast<int>(c.edit.LineCount());
  const int last = std::max(0, total - 1 - c.scroll_back);
  const int first = std::max(0, last - height + 1);
  for (int i = first; i <= last; ++i) {
    s->Text(row + inset + (i - first), col + inset,
            DecodeWindows1252(c.edit.Line(static_cast<std::size_t>(i))),
            width);
  }
  if ((c.tmpl.style & kVScroll) && border && total > height && height > 0) {
    const int thumb = (height - 1) * first / std::max(1, total - height);
    s->Put(row + 1 + std::min(thumb, height - 1), col + r.width - 1,
           s->unicode() ? L'\x2588' : L'#');
  }
}

void DrawMenu(Screen* s, CDialog& dlg, int row, int col) {
  const auto& items = dlg.GetSystemMenu(FALSE)->items();
  int width = 12;
  for (const auto& it : items) width = std::max<int>(width, static_cast<int>(it.text.size()) + 4);
  const int height = static_cast<int>(items.size()) + 2;
  s->Fill(row, col, height, width);
  s->Box(row, col, height, width);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const int r = row + 1 + static_cast<int>(i);
    if (items[i].flags & MF_SEPARATOR) {
      for (int c = 1; c < width - 1; ++c) s->Put(r, col + c, s->unicode() ? L'\x2500' : L'-');
      continue;
    }
    const std::uint8_t attr =
        static_cast<int>(i) == dlg.menu_selection() ? kAttrReverse : kAttrNormal;
    std::wstring text =
        L" " + Label(ControlTemplate{0, ControlKind::kStatic, L"", 0, 0, 0, 0, 0}, items[i].text);
    text.resize(width - 2, L' ');
    s->Text(r, col + 1, text, width - 2, attr);
  }
}

void RenderDialog(CDialog& dlg, Screen* s) {
  const CellRect frame = ToCells(0, 0, dlg.width_du(), dlg.height_du());
  int row0, col0;
  DialogOrigin(dlg, *s, &row0, &col0);
  s->Fill(row0, col0, frame.height, frame.width);
  s->Box(row0, col0, frame.height, frame.width);
  const std::wstring caption = L" " + dlg.caption() + L" ";
  s->Text(row0, col0 + std::max(1, (frame.width - static_cast<int>(caption.size())) / 2), caption,
          frame.width - 2, kAttrBold);
  if (!dlg.GetSystemMenu(FALSE)->items().empty() && frame.width > 24) {
    s->Text(row0, col0 + 2, L" F10 menu ", frame.width - 4);
  }
  for (int i = 0; i < static_cast<int>(dlg.controls().size()); ++i) {
    Control& c = dlg.controls()[i];
    const CellRect r = ToCells(c.tmpl.x, c.tmpl.y, c.tmpl.cx, c.tmpl.cy);
    const int row = row0 + r.row, col = col0 + r.col;
    const bool focused = i == dlg.focus();
    const std::uint8_t attr = focused ? kAttrReverse : kAttrNormal;
    switch (c.tmpl.kind) {
      case ControlKind::kStatic: {
        const std::wstring text = Label(c.tmpl, c.text);
        int from, to;
        StaticSpan(dlg, c, r, frame.width - 1, static_cast<int>(text.size()), &from, &to);
        s->Text(row, col0 + from, text, to - from);
        break;
      }
      case ControlKind::kEdit:
        DrawEdit(s, c, row, col, r, focused);
        break;
      case ControlKind::kPushButton:
      case ControlKind::kDefPushButton: {
        std::wstring text = L"[ " + Label(c.tmpl, c.text) + L" ]";
        if (c.tmpl.kind == ControlKind::kDefPushButton)
          text = L"[<" + Label(c.tmpl, c.text) + L">]";
        const int pad = std::max(0, (r.width - static_cast<int>(text.size())) / 2);
        s->Text(row, col + pad, text, r.width - pad, attr);
        break;
      }
      case ControlKind::kIpAddress: {
        std::wstring text = L" " + c.text;
        text.resize(std::max(0, r.width), L' ');
        s->Text(row, col, text, r.width, focused ? kAttrReverse : kAttrBold);
        break;
      }
      case ControlKind::kIcon: {
        const std::vector<std::wstring>* art =
            FindIcon(static_cast<int>(std::wcstol(c.tmpl.text.c_str(), nullptr, 10)));
        if (art == nullptr) break;
        for (int k = 0; k < static_cast<int>(art->size()) && k < r.height + 1; ++k) {
          s->Text(row + k, col, (*art)[k], r.width + 1);
        }
        break;
      }
    }
  }
  if (dlg.menu_open()) DrawMenu(s, dlg, row0 + 1, col0 + 1);
}

}  // namespace

void DialogOrigin(const CDialog& dlg, const Screen& screen, int* row, int* col) {
  const CellRect frame = ToCells(0, 0, dlg.width_du(), dlg.height_du());
  *row = std::max(0, (screen.rows() - frame.height) / 2);
  *col = std::max(0, (screen.cols() - frame.width) / 2);
}

void RenderDialogs(const std::vector<CDialog*>& stack, Screen* screen) {
  for (CDialog* d : stack) {
    d->OnPaint();
    RenderDialog(*d, screen);
  }
}

}  // namespace ui
