// The front end that shows dialogs (terminal or headless, or a test's), and the modal loop that
// every dialog and message box runs in on the UI thread: keys to the topmost dialog, timers of
// every open dialog, message boxes asked for by other threads, one at a time.
#ifndef SKYRELAY_PLATFORM_UI_FRONT_END_H_
#define SKYRELAY_PLATFORM_UI_FRONT_END_H_

#include <vector>

class CDialog;

namespace ui {

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  /// Waits at most `timeout_ms` for a key; kKeyNone when none came.
  virtual int WaitKey(int timeout_ms) = 0;
  /// Shows the open dialogs, bottom first.
  virtual void Render(const std::vector<CDialog*>& stack) = 0;
  /// True when message boxes are dialogs of this front end; otherwise they are printed.
  virtual bool ShowsMessageBoxes() const = 0;
};

/// Makes `front_end` (may be null) the one DoModal uses, and the calling thread the UI thread.
void SetFrontEnd(FrontEnd* front_end);

/// Runs `dlg` modally until it ends; returns its result. UI thread.
int RunModal(CDialog* dlg);
/// The dialogs open now, bottom first. UI thread.
const std::vector<CDialog*>& OpenDialogs();

/// Ends every open dialog with IDCANCEL at the next turn of the loop. Async-signal-safe.
void RequestCancelAll();

/// Timers of the open dialogs; the loop fires them. UI thread.
void AddTimer(CDialog* dlg, unsigned long id, unsigned period_ms);
bool RemoveTimer(CDialog* dlg, unsigned long id);
void RemoveTimers(CDialog* dlg);

}  // namespace ui

#endif  // SKYRELAY_PLATFORM_UI_FRONT_END_H_
