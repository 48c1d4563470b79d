// The headless front end: no screen. The address is printed once, every refresh of an edit
// control prints its new text to standard output, message boxes go to standard error and return
// at once, and SIGINT or SIGTERM end the dialogs with IDCANCEL. UI thread only.
#ifndef SKYRELAY_PLATFORM_UI_HEADLESS_FRONT_END_H_
#define SKYRELAY_PLATFORM_UI_HEADLESS_FRONT_END_H_

#include <cstdio>
#include <map>
#include <set>

#include "platform/ui/front_end.h"

namespace ui {

class HeadlessFrontEnd : public FrontEnd {
 public:
  /// Prints to `out` (standard output unless a test gives another stream).
  explicit HeadlessFrontEnd(std::FILE* out = stdout);
  void Start();
  int WaitKey(int timeout_ms) override;
  void Render(const std::vector<CDialog*>& stack) override;
  bool ShowsMessageBoxes() const override { return false; }

 private:
  std::FILE* out_;
  std::map<const void*, std::size_t> printed_;  // bytes of each edit control's text printed
  std::set<const void*> shown_addresses_;
};

}  // namespace ui

#endif  // SKYRELAY_PLATFORM_UI_HEADLESS_FRONT_END_H_
