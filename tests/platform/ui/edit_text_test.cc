#include "platform/ui/edit_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/ui/text.h"
#include "testing/demo_dialog.h"

namespace {

using testing_support::DemoDialog;
using testing_support::kEdit;
using testing_support::RegisterDemo;

TEST(EditTextTest, AppendingKeepsLinesAndDataExchangeAppendsOnlyTheNewText) {
  ui::EditText e;
  e.Append("one\r");
  e.Append("\ntwo\r\nthree");
  EXPECT_EQ(e.LineCount(), 3u);
  EXPECT_EQ(e.Line(0), "one");
  EXPECT_EQ(e.Line(2), "three");
  EXPECT_EQ(e.bytes(), "one\r\ntwo\r\nthree");

  RegisterDemo();
  DemoDialog dlg;
  dlg.CreateControls();
  dlg.data += "first\r\n";
  dlg.UpdateData(FALSE);
  Control* edit = dlg.FindControl(kEdit);
  const std::uint64_t end = edit->edit.end();
  dlg.data += "second \x80\r\n";
  dlg.UpdateData(FALSE);
  EXPECT_EQ(edit->edit.end(), end + 10);
  EXPECT_EQ(edit->edit.Line(1), "second \x80");
  EXPECT_EQ(dlg.GetDlgItemText(kEdit), L"first\r\nsecond \x20AC\r\n")
      << "decoded as Windows-1252 only when read as text";
}

// Fed for hours, the text keeps only its newest lines, and a reader that follows it by
// position still gets each new part once.
TEST(EditTextTest, KeepsOnlyTheNewestLines) {
  ui::LineText text(100, 1 << 20);
  std::uint64_t read = 0;
  std::string seen;
  for (int i = 0; i < 1000; ++i) {
    text.Append("line " + std::to_string(i) + "\r\n");
    seen += text.From(read);
    read = text.end();
  }
  EXPECT_LE(text.LineCount(), 126u);
  EXPECT_EQ(text.Line(text.LineCount() - 2), "line 999");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), 1000);
  ui::LineText small(1000, 64);
  for (int i = 0; i < 100; ++i) small.Append("0123456789abcdef\r\n");
  EXPECT_LE(small.bytes().size(), 80u + 18);
  EXPECT_EQ(small.Line(0), "0123456789abcdef") << "whole lines go";
}

}  // namespace
