// The application object and the program's entry into the dialog framework. There is one
// application object, constructed statically; RunApplication starts the chosen front end, runs
// InitInstance and gives the terminal back.
#ifndef SKYRELAY_PLATFORM_UI_WINAPP_H_
#define SKYRELAY_PLATFORM_UI_WINAPP_H_

#include <string>

#include "platform/ui/afx.h"

class CDialog;

class CWinApp {
 public:
  CWinApp();
  virtual ~CWinApp() = default;
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  virtual BOOL InitInstance() { return TRUE; }
  /// Kept; the system writes no settings.
  void SetRegistryKey(const wchar_t* key) { registry_key_ = key ? key : L""; }
  const std::wstring& registry_key() const { return registry_key_; }

  CDialog* m_pMainWnd = nullptr;

 private:
  std::wstring registry_key_;
};

/// The application object.
CWinApp* AfxGetApp();

/// Windows Sockets in the version 1.1 the application asks for; always there on this platform.
BOOL AfxSocketInit();
void AfxEnableControlContainer();

struct INITCOMMONCONTROLSEX {
  unsigned dwSize;
  unsigned dwICC;
};
constexpr unsigned ICC_WIN95_CLASSES = 0xFF;
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

namespace ui {

enum class FrontEndChoice { kAuto, kHeadless };

/// Runs the application: names it after `argv0`, starts the terminal front end (or the headless
/// one when asked, or when standard input or output is not a terminal), calls InitInstance and
/// restores the terminal. Returns the process's exit code.
int RunApplication(const char* argv0, FrontEndChoice choice);

/// Prints `text` on standard output when the headless front end runs (the terminal front end
/// shows the window instead). Any thread.
void PrintWhenHeadless(const std::string& text);

}  // namespace ui

#endif  // SKYRELAY_PLATFORM_UI_WINAPP_H_
