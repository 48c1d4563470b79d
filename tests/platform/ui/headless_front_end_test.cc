#include "platform/ui/headless_front_end.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <string>

#include "platform/ui/front_end.h"
#include "platform/ui/text.h"
#include "testing/demo_dialog.h"

namespace {

using testing_support::DemoDialog;
using testing_support::RegisterDemo;

TEST(HeadlessTest, PrintsAddressAndNewTextAndEndsOnSigterm) {
  RegisterDemo();
  std::FILE* out = std::tmpfile();
  ui::HeadlessFrontEnd fe(fileno(out));
  fe.Start();
  ui::SetFrontEnd(&fe);
  // The first line is there before the first refresh, as when a client is quick; the address
  // still comes first.
  struct Feeder : DemoDialog {
    int n = 1;
    BOOL OnInitDialog() override {
      DemoDialog::OnInitDialog();
      data += "line 1\x1b\r\n";
      UpdateData(FALSE);
      return TRUE;
    }
    void OnTimer(UINT_PTR) override {
      ++n;
      if (n == 2) {
        data += "line 2\x1b\r\n";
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
