#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <sstream>
#include <thread>

#include "platform/ui/dialog.h"
#include "platform/ui/edit_text.h"
#include "platform/ui/front_end.h"
#include "platform/ui/headless_front_end.h"
#include "platform/ui/layout.h"
#include "platform/ui/message_box.h"
#include "platform/ui/output_queue.h"
#include "platform/ui/screen.h"
#include "platform/ui/text.h"

namespace {

using ui::ControlKind;

constexpr UINT kDemoTemplate = 900;
constexpr int kEdit = 1000, kHello = 1001, kAddress = 1002;

void RegisterDemo() {
  ui::RegisterDialogTemplate(
      {kDemoTemplate,
       L"demo",
       320,
       175,
       {
           {kEdit, ControlKind::kEdit, L"", 7, 24, 306, 144,
            ui::kReadOnly | ui::kBorder | ui::kVScroll | ui::kAutoHScroll | ui::kMultiline |
                ui::kTabStop},
           {-1, ControlKind::kStatic, L"Data window", 15, 14, 42, 8, ui::kGroup},
           {kHello, ControlKind::kPushButton, L"&Hello", 263, 7, 50, 14, ui::kTabStop},
           {-1, ControlKind::kStatic, L"Current ip address:", 94, 7, 63, 8, ui::kGroup},
           {kAddress, ControlKind::kIpAddress, L"", 159, 7, 96, 12, ui::kTabStop},
       }});
}

// A front end driven by the test: keys from a script, each drawing kept on a screen.
class ScriptedFrontEnd : public ui::FrontEnd {
 public:
  struct Step {
    int key;
    int after_ms;  // wait this long before giving the key
  };
  std::deque<Step> script;
  ui::Screen screen{24, 80};
  int renders = 0;

  int WaitKey(int timeout_ms) override {
    if (script.empty()) {
      // A dialog still open after its script: fail instead of waiting forever.
      ADD_FAILURE() << "the script ran out with a dialog still open";
      ui::RequestCancelAll();
      return kKeyNone;
    }
    Step& s = script.front();
    if (s.after_ms > 0) {
      const int slept = std::min(s.after_ms, std::max(timeout_ms, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(slept));
      s.after_ms -= slept;
      return kKeyNone;
    }
    const int key = s.key;
    script.pop_front();
    return key;
  }
  void Render(const std::vector<CDialog*>& stack) override {
    screen = ui::Screen(24, 80);
    ui::RenderDialogs(stack, &screen);
    ++renders;
  }
  bool ShowsMessageBoxes() const override { return true; }
};

class DemoDialog : public CDialog {
 public:
  DemoDialog() : CDialog(kDemoTemplate) {}
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    CMenu* menu = GetSystemMenu(FALSE);
    menu->AppendMenu(MF_SEPARATOR);
    menu->AppendMenu(MF_STRING, 0x10, L"&About demo...");
    SetDlgItemText(kAddress, L"192.0.2.7");
    return TRUE;
  }
  void DoDataExchange(CDataExchange* pDX) override {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, kEdit, data);
  }
  void OnCommand(int id) override {
    commands.push_back(id);
    if (id == kHello && box_on_hello) AfxMessageBox("Hello from the dialog");
    CDialog::OnCommand(id);
  }
  void OnSysCommand(UINT id, LPARAM l) override {
    sys_commands.push_back(id);
    CDialog::OnSysCommand(id, l);
  }
  void OnTimer(UINT_PTR) override { ++ticks; }

  CString data;
  std::vector<int> commands;
  std::vector<UINT> sys_commands;
  std::atomic<int> ticks{0};
  bool box_on_hello = false;
};

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterDemo();
    ui::SetFrontEnd(&fe_);
  }
  void TearDown() override { ui::SetFrontEnd(nullptr); }
  ScriptedFrontEnd fe_;
};

TEST(LayoutTest, DialogUnitsRoundToCells) {
  EXPECT_EQ(ui::ToCells(0, 0, 320, 175), (ui::CellRect{0, 0, 80, 22}));
  EXPECT_EQ(ui::ToCells(7, 24, 306, 144), (ui::CellRect{2, 3, 76, 18}));
  EXPECT_EQ(ui::ToCells(263, 7, 50, 14), (ui::CellRect{66, 1, 12, 2}));
  EXPECT_EQ(ui::ToCells(159, 7, 96, 12), (ui::CellRect{40, 1, 24, 1}));
  EXPECT_EQ(ui::ToCells(0, 0, 235, 55), (ui::CellRect{0, 0, 59, 7}));
}

TEST_F(UiTest, KeysTabPressOpenTheSystemMenuAndEnd) {
  DemoDialog dlg;
  fe_.script = {{kKeyTab, 0},     {kKeyEnter, 0}, {kKeyBackTab, 0}, {kKeyBackTab, 0},
                {kKeyBackTab, 0}, {kKeySpace, 0}, {kKeyMenu, 0},    {kKeyDown, 0},
                {kKeyEnter, 0},   {kKeyMenu, 0},  {kKeyEscape, 0},  {kKeyTab, 0},
                {kKeyEnter, 0}};
  // Focus starts on the edit control; Tab moves to Hello, Enter presses it; three Shift-Tabs come
  // back to Hello through the edit control and the address; Space presses it again. The menu
  // opens on Close; Down skips the separator to the About item; Enter chooses it. Esc closes
  // the reopened menu; Tab goes on to the address, where Enter gives IDOK.
  dlg.data += "kept";
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.commands, (std::vector<int>{kHello, kHello, IDOK}));
  EXPECT_EQ(dlg.sys_commands, std::vector<UINT>{0x10});
  EXPECT_EQ(dlg.data.bytes(), "kept") << "OnOK copies the window's text back";
}

TEST_F(UiTest, EscapeAndTheCloseItemCancel) {
  DemoDialog a;
  fe_.script = {{kKeyEscape, 0}};
  EXPECT_EQ(a.DoModal(), IDCANCEL);
  DemoDialog b;
  fe_.script = {{kKeyMenu, 0}, {kKeyEnter, 0}};
  EXPECT_EQ(b.DoModal(), IDCANCEL);
  EXPECT_EQ(b.sys_commands, std::vector<UINT>{SC_CLOSE});
}

TEST_F(UiTest, ControlsAreDrawnWhereTheTemplatePutsThem) {
  DemoDialog dlg;
  fe_.script = {{kKeyEscape, 30}};
  dlg.DoModal();
  // 80 x 22 centred on 24 rows: the dialog starts on row 1.
  const ui::Screen& s = fe_.screen;
  EXPECT_NE(s.RowText(1).find(L" demo "), std::wstring::npos);
  EXPECT_EQ(s.RowText(2).substr(67, 9), L"[ Hello ]");
  EXPECT_EQ(s.RowText(2).substr(41, 9), L"192.0.2.7");
  EXPECT_NE(s.RowText(2).find(L"Current ip address:"), std::wstring::npos)
      << "a wide label grows into free cells";
  EXPECT_EQ(s.RowText(3).substr(4, 11), L"Data window");
  EXPECT_EQ(s.At(4, 2).ch, L'\x250C') << "the edit control's frame";
  EXPECT_EQ(s.At(21, 77).ch, L'\x2518');
}

TEST_F(UiTest, ClientTextNeverReachesTheScreenRaw) {
  DemoDialog dlg;
  std::string line = "esc\x1b[2J bell\x07 nul-free del\x7f high\x80\x9f\xe9\xff";
  line += std::string(1024 - line.size(), 'x');
  dlg.data += line + "\r\n";
  fe_.script = {{kKeyEscape, 30}};
  dlg.DoModal();
  const ui::Screen& s = fe_.screen;
  for (int r = 0; r < s.rows(); ++r) {
    for (int c = 0; c < s.cols(); ++c) {
      const wchar_t ch = s.At(r, c).ch;
      EXPECT_FALSE(ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch < 0xA0))
          << r << "," << c << " " << int(ch);
    }
  }
  const std::wstring row = s.RowText(5);
  EXPECT_NE(row.find(L"esc\x241B[2J bell\x2407"), std::wstring::npos);
  EXPECT_NE(row.find(L"high\x20AC\x0178\x00E9\x00FF"), std::wstring::npos);
}

TEST_F(UiTest, TimerTicksWhileAMessageBoxIsOpen) {
  struct Counting : DemoDialog {
    int ticks_under_box = 0;
    void OnTimer(UINT_PTR) override {
      if (ui::OpenDialogs().size() == 2) ++ticks_under_box;
    }
  } dlg;
  dlg.box_on_hello = true;
  dlg.SetTimer(1, 10, nullptr);
  // Hello opens a box from the UI thread; Enter closes it 300 ms later; Esc ends the dialog.
  fe_.script = {{kKeyTab, 0}, {kKeyEnter, 0}, {kKeyEnter, 300}, {kKeyEscape, 0}};
  dlg.DoModal();
  EXPECT_GE(dlg.ticks_under_box, 5) << "ticks kept coming while the box was open";
}

TEST_F(UiTest, BoxFromAnotherThreadBlocksItUntilOk) {
  std::atomic<bool> returned{false};
  struct Watching : DemoDialog {
    std::atomic<bool>* returned = nullptr;
    bool box_seen = false, returned_while_open = false;
    void OnTimer(UINT_PTR) override {
      if (ui::OpenDialogs().size() == 2) {
        box_seen = true;
        returned_while_open = returned_while_open || *returned;
      }
    }
  } dlg;
  dlg.returned = &returned;
  dlg.SetTimer(7, 10, nullptr);
  std::thread worker([&] {
    AfxMessageBox("from a worker");
    returned = true;
  });
  fe_.script = {{kKeyEnter, 200}, {kKeyEscape, 100}};
  dlg.DoModal();
  worker.join();
  EXPECT_TRUE(dlg.box_seen);
  EXPECT_FALSE(dlg.returned_while_open);
  EXPECT_TRUE(returned);
  EXPECT_EQ(dlg.commands, std::vector<int>{IDCANCEL})
      << "the Enter went to the box, the Esc to the dialog";
}

TEST_F(UiTest, TinyTerminalClipsInsteadOfFailing) {
  DemoDialog dlg;
  dlg.CreateControls();
  dlg.OnInitDialog();
  dlg.data += "a line\r\n";
  dlg.UpdateData(FALSE);
  for (auto [rows, cols] : {std::pair{1, 1}, {5, 20}, {0, 0}, {30, 200}}) {
    ui::Screen s(rows, cols);
    ui::RenderDialogs({&dlg}, &s);
    EXPECT_EQ(s.rows(), rows);
  }
}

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

TEST(HeadlessTest, PrintsAddressAndNewTextAndEndsOnSigterm) {
  RegisterDemo();
  std::FILE* out = std::tmpfile();
  ui::HeadlessFrontEnd fe(fileno(out));
  fe.Start();
  ui::SetFrontEnd(&fe);
  struct Feeder : DemoDialog {
    int n = 0;
    void OnTimer(UINT_PTR) override {
      ++n;
      if (n <= 2) {
        data += "line " + std::to_string(n) + "\x1b\r\n";
        UpdateData(FALSE);
      }
      if (n == 5) raise(SIGTERM);
    }
  } dlg;
  dlg.SetTimer(1, 10, nullptr);
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  ui::SetFrontEnd(nullptr);
  ASSERT_TRUE(fe.Flush(5000)) << "the output queue did not drain";
  std::rewind(out);
  char buf[512] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, out);
  std::fclose(out);
  EXPECT_EQ(std::string(buf, n),
            "Current ip address: 192.0.2.7\nline 1\xE2\x90\x9B\nline 2\xE2\x90\x9B\n");
}

// Every byte a client could send, as window text on standard output: no control character
// reaches the terminal, C1 included. Bytes are read as Windows-1252, whose five unassigned
// bytes would be C1 controls; they are shown as U+FFFD.
TEST(HeadlessTest, NoByteReachesStandardOutputAsAControl) {
  RegisterDemo();
  std::FILE* out = std::tmpfile();
  ui::HeadlessFrontEnd fe(fileno(out));
  fe.Start();
  ui::SetFrontEnd(&fe);
  struct Feeder : DemoDialog {
    int n = 0;
    void OnTimer(UINT_PTR) override {
      if (++n == 1) {
        std::string every;
        for (int b = 1; b < 256; ++b) {
          if (b != '\r' && b != '\n') every += static_cast<char>(b);
        }
        data += every + "\r\n";
        UpdateData(FALSE);
      }
      if (n == 3) raise(SIGTERM);
    }
  } dlg;
  dlg.SetTimer(1, 10, nullptr);
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  ui::SetFrontEnd(nullptr);
  ASSERT_TRUE(fe.Flush(5000)) << "the output queue did not drain";
  std::rewind(out);
  char buf[4096] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf, out);
  std::fclose(out);
  const std::wstring shown = ui::FromUtf8(std::string(buf, n));
  ASSERT_NE(shown.find(L"\x2401\x2402"), std::wstring::npos) << "the bytes were printed";
  EXPECT_NE(shown.find(L"\x20AC\xFFFD\x201A"), std::wstring::npos) << "0x80 to 0x82";
  for (const wchar_t c : shown) {
    EXPECT_FALSE((c < 0x20 && c != L'\n') || c == 0x7F || (c >= 0x80 && c < 0xA0))
        << "U+" << std::hex << static_cast<int>(c);
  }
}

}  // namespace

namespace {

// Standard output that nobody reads never blocks the printing thread; what did not fit is
// counted and said once the stream moves again.
TEST(OutputQueueTest, AStalledReaderNeverBlocksAndDropsAreCounted) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ui::OutputQueue queue(p[1], 4096);
  for (int i = 0; i < 20000; ++i) queue.Write("line " + std::to_string(i) + "\n");
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) got.append(buf, n);
  });
  ASSERT_TRUE(queue.Flush(5000)) << "the queue did not drain once read";
  queue.Write("last\n");
  ASSERT_TRUE(queue.Flush(5000));
  close(p[1]);
  reader.join();
  close(p[0]);
  ASSERT_NE(got.find(" lines not shown\n"), std::string::npos) << "no notice of what was dropped";
  ASSERT_EQ(got.substr(got.size() - 5), "last\n");
  // Every line arrived whole or was counted in a notice; the stream may have moved and stalled
  // more than once, each time with its own notice.
  int shown = 0, dropped = 0;
  std::istringstream lines(got);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("line ", 0) == 0) {
      ++shown;
    } else if (line.size() > 16 && line.compare(line.size() - 16, 16, " lines not shown") == 0) {
      dropped += std::stoi(line);
    } else {
      EXPECT_EQ(line, "last") << "a line that is neither whole nor a notice";
    }
  }
  EXPECT_EQ(shown + dropped, 20000);
  EXPECT_GT(dropped, 0);
}

}  // namespace
