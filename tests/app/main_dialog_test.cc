#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app/about_dlg.h"
#include "app/options.h"
#include "app/resources.h"
#include "app/socket_test_server_dlg.h"
#include "tests/test_support.h"
#include "platform/ui/front_end.h"
#include "platform/ui/layout.h"
#include "platform/ui/resources.h"

namespace {

TEST(ResourcesTest, TemplatesLandOnTheirCells) {
  RegisterResources();
  struct Case {
    UINT dialog;
    int index;
    ui::CellRect cells;
  };
  const Case cases[] = {
      {IDD_SOCKETTESTSERVER_DIALOG, 0, {2, 3, 76, 18}},  // data window
      {IDD_SOCKETTESTSERVER_DIALOG, 1, {4, 2, 10, 1}},   // "Data window"
      {IDD_SOCKETTESTSERVER_DIALOG, 2, {66, 1, 12, 2}},  // About
      {IDD_SOCKETTESTSERVER_DIALOG, 3, {24, 1, 15, 1}},  // "Current ip address:"
      {IDD_SOCKETTESTSERVER_DIALOG, 4, {40, 1, 24, 1}},  // the address
      {IDD_ABOUTBOX, 0, {3, 2, 5, 3}},                   // icon
      {IDD_ABOUTBOX, 1, {10, 1, 30, 1}},                 // version text
      {IDD_ABOUTBOX, 2, {45, 1, 12, 2}},                 // OK
  };
  for (const Case& c : cases) {
    const ui::DialogTemplate* t = ui::FindDialogTemplate(c.dialog);
    ASSERT_NE(t, nullptr);
    const ui::ControlTemplate& ct = t->controls[c.index];
    EXPECT_EQ(ui::ToCells(ct.x, ct.y, ct.cx, ct.cy), c.cells) << c.dialog << " #" << c.index;
  }
  EXPECT_EQ(ui::ToCells(0, 0, 320, 175), (ui::CellRect{0, 0, 80, 22}));
  EXPECT_EQ(ui::ToCells(0, 0, 235, 55), (ui::CellRect{0, 0, 59, 7}));
  std::wstring about;
  ASSERT_TRUE(LoadStringResource(&about, IDS_ABOUTBOX));
  EXPECT_EQ(about, L"&About skyrelay...");
}

// A front end that records which dialogs it draws and closes the topmost with Esc.
class ClosingFrontEnd : public ui::FrontEnd {
 public:
  std::vector<std::wstring> seen;
  int WaitKey(int) override { return kKeyEscape; }
  void Render(const std::vector<CDialog*>& stack) override {
    seen.push_back(stack.back()->caption());
  }
  bool ShowsMessageBoxes() const override { return true; }
};

class MainDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetFrontEnd(&fe_);
    dlg_.CreateControls();
  }
  void TearDown() override { ui::SetFrontEnd(nullptr); }
  // The templates must be there before the dialog is constructed from them.
  struct Registered {
    Registered() { RegisterResources(); }
  } registered_;
  ClosingFrontEnd fe_;
  CSocketTestServerDlg dlg_;
};

TEST_F(MainDialogTest, SystemCommandsOfTheAboutItemOpenTheAboutBox) {
  for (UINT id : {0x10u, 0x11u, 0x1Fu}) {
    fe_.seen.clear();
    dlg_.OnSysCommand(id, 0);
    EXPECT_EQ(fe_.seen, std::vector<std::wstring>{L"About skyrelay"}) << id;
  }
  fe_.seen.clear();
  dlg_.OnSysCommand(0x20, 0);
  dlg_.OnSysCommand(SC_MOVE, 0);
  EXPECT_TRUE(fe_.seen.empty());
  EXPECT_FALSE(dlg_.ended());
  dlg_.OnCommand(IDC_ABOUT);
  EXPECT_EQ(fe_.seen, std::vector<std::wstring>{L"About skyrelay"})
      << "the About button opens the same box";
  dlg_.OnSysCommand(SC_CLOSE, 0);
  EXPECT_TRUE(dlg_.ended());
  EXPECT_EQ(dlg_.result(), IDCANCEL);
}

TEST_F(MainDialogTest, TimerRefreshesTheDataWindowOnlyWhenTextArrived) {
  dlg_.AppendData("one\r\n");
  dlg_.AppendData("two\r\n");
  EXPECT_EQ(dlg_.GetDlgItemText(IDC_DATA), L"");
  dlg_.OnTimer(1);  // no listening socket: the poll fails and shows its box, closed by Esc
  EXPECT_EQ(dlg_.GetDlgItemText(IDC_DATA), L"one\r\ntwo\r\n")
      << "lines between ticks appear together";
  EXPECT_FALSE(dlg_.m_bDataChanged);
  EXPECT_EQ(fe_.seen, std::vector<std::wstring>{L"skyrelay"}) << "one poll-failure box";
}

TEST(OptionsTest, SettingsAndTheirErrors) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
  };
  const Case cases[] = {
      {{"skyrelay"}, true},
      {{"skyrelay", "--headless", "--hello-token", "ABCDEFGHIJKLMN", "--sim", "builtin",
        "--sim-trace", "t"},
       true},
      {{"skyrelay", "--hello-token=ABCDEFGHIJKLMN"}, true},
      {{"skyrelay", "--hello-token", "ABCDEFGHIJKLM"}, false},
      {{"skyrelay", "--hello-token", "ABCDEFGHIJKLM\xe9"}, false},
      {{"skyrelay", "--hello-token"}, false},
      {{"skyrelay", "--sim-trace="}, false},
      {{"skyrelay", "--frobnicate"}, false},
      {{"skyrelay", "--headless=yes"}, false},
      {{"skyrelay", "--port", "0", "--web-port", "0", "--max-clients", "3", "--log", "x.log"},
       true},
      {{"skyrelay", "--port", "65536"}, false},
      {{"skyrelay", "--port", "12ab"}, false},
      {{"skyrelay", "--max-clients", "0"}, false},
      {{"skyrelay", "--log="}, false},
      {{"skyrelay", "--web-cert", "c.pem"}, false},
      {{"skyrelay", "--web-cert", "c.pem", "--web-key", "k.pem"}, true},
      {{"skyrelay", "stray"}, false},
  };
  for (const Case& c : cases) {
    Options o;
    std::string error;
    std::vector<char*> argv;
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    EXPECT_EQ(ParseOptions(static_cast<int>(c.args.size()), argv.data(), &o, &error), c.ok)
        << c.args.back();
    EXPECT_EQ(error.empty(), c.ok) << error;
  }
}

bool Parse(std::vector<std::string> args, Options* o, std::string* error) {
  args.insert(args.begin(), "skyrelay");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return ParseOptions(static_cast<int>(args.size()), argv.data(), o, error);
}

TEST(OptionsTest, TheHelloTokenFromAFileOnlyItsOwnerReads) {
  testing_support::ScopedTempDir dir;
  const std::string file = dir.File("token");
  std::ofstream(file) << "MyPhone-123456\n";
  chmod(file.c_str(), 0600);
  Options o;
  std::string error;
  ASSERT_TRUE(Parse({"--hello-token-file", file, "--web-token-file", dir.File("web"),
                     "--pair-qr"},
                    &o, &error))
      << error;
  EXPECT_EQ(o.hello_token, "MyPhone-123456");
  EXPECT_EQ(o.web_token_file, dir.File("web"));
  EXPECT_TRUE(o.pair_qr);

  const std::vector<std::string> refused[] = {
      {"--hello-token-file", file, "--hello-token", "ABCDEFGHIJKLMN"},
      {"--hello-token", "ABCDEFGHIJKLMN", "--hello-token-file", file},
      {"--hello-token-file", dir.File("missing")},
      {"--hello-token-file="},
      {"--web-token-file="},
  };
  for (const auto& args : refused) {
    Options other;
    error.clear();
    EXPECT_FALSE(Parse(args, &other, &error)) << args[0] << " " << args.back();
    EXPECT_FALSE(error.empty());
  }
  chmod(file.c_str(), 0644);
  Options open_to_others;
  EXPECT_FALSE(Parse({"--hello-token-file", file}, &open_to_others, &error));
  EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
}

}  // namespace
