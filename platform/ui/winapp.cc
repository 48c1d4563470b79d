#include "platform/ui/winapp.h"

#include <atomic>

#include <unistd.h>

#include <string>

#include "platform/ui/front_end.h"
#include "platform/ui/headless_front_end.h"
#include "platform/ui/terminal_front_end.h"

namespace {
CWinApp* g_app = nullptr;
}

CWinApp::CWinApp() { g_app = this; }

CWinApp* AfxGetApp() { return g_app; }

BOOL AfxSocketInit() { return TRUE; }

void AfxEnableControlContainer() {}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  return init != nullptr && init->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}

namespace ui {

namespace {
std::atomic<HeadlessFrontEnd*> g_headless{nullptr};  // while the headless front end runs
}  // namespace

void PrintWhenHeadless(const std::string& text) {
  if (HeadlessFrontEnd* headless = g_headless.load()) headless->Print(text);
}

int RunApplication(const char* argv0, FrontEndChoice choice) {
  std::string name = argv0 ? argv0 : "skyrelay";
  if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  SetAppName(name);

  // Both live until the process ends: a worker's message box may still reach them.
  static auto* terminal = new TerminalFrontEnd;
  static auto* headless = new HeadlessFrontEnd;
  const bool want_terminal = choice == FrontEndChoice::kAuto && isatty(0) && isatty(1);
  bool on_terminal = want_terminal && terminal->Start();
  if (on_terminal) {
    SetFrontEnd(terminal);
  } else {
    headless->Start();
    SetFrontEnd(headless);
    g_headless = headless;
  }
  if (AfxGetApp() != nullptr) AfxGetApp()->InitInstance();
  if (on_terminal) terminal->Stop();
  // What is still queued for standard output gets a moment to go out, not more.
  if (!on_terminal) headless->Flush(1000);
  SetFrontEnd(nullptr);
  return 0;
}

}  // namespace ui
