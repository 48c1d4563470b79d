#include "platform/ui/headless_front_end.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <string>

#include "platform/ui/front_end.h"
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

}  // namespace
