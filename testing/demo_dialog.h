// A small dialog for the dialog framework's tests: a template with the main dialog's controls
// (a data window, a button, an address), and a CDialog on it that records the commands it gets.
// On the UI thread of the test; header-only.
#ifndef SKYRELAY_TESTING_DEMO_DIALOG_H_
#define SKYRELAY_TESTING_DEMO_DIALOG_H_

#include <atomic>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resources.h"

namespace testing_support {

constexpr UINT kDemoTemplate = 900;
constexpr int kEdit = 1000, kHello = 1001, kAddress = 1002;

/// Registers the demo template; again is harmless.
inline void RegisterDemo() {
  ui::RegisterDialogTemplate(
      {kDemoTemplate,
       L"demo",
       320,
       175,
       {
           {kEdit, ui::ControlKind::kEdit, L"", 7, 24, 306, 144,
            ui::kReadOnly | ui::kBorder | ui::kVScroll | ui::kAutoHScroll | ui::kMultiline |
                ui::kTabStop},
           {-1, ui::ControlKind::kStatic, L"Data window", 15, 14, 42, 8, ui::kGroup},
           {kHello, ui::ControlKind::kPushButton, L"&Hello", 263, 7, 50, 14, ui::kTabStop},
           {-1, ui::ControlKind::kStatic, L"Current ip address:", 94, 7, 63, 8, ui::kGroup},
           {kAddress, ui::ControlKind::kIpAddress, L"", 159, 7, 96, 12, ui::kTabStop},
       }});
}

/// A dialog on the demo template: a system menu with an About item, the address filled in, the
/// data window exchanged with `data`; it records its commands and timer ticks.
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

}  // namespace testing_support

#endif  // SKYRELAY_TESTING_DEMO_DIALOG_H_
