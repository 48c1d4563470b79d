#include "platform/ui/headless_front_end.h"

#include <poll.h>
#include <unistd.h>

#include <thread>

#include "platform/ui/dialog.h"
#include "platform/ui/signals.h"
#include "platform/ui/text.h"

namespace ui {

namespace {

// Client text on a stream that may be a terminal: line breaks stay, other controls are shown.
std::string Printable(const std::string& utf8) {
  std::wstring out;
  const std::wstring text = FromUtf8(utf8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;
    out.push_back(text[i] == L'\n' ? L'\n' : Visible(text[i]));
  }
  return ToUtf8(out);
}

}  // namespace

HeadlessFrontEnd::HeadlessFrontEnd(std::FILE* out) : out_(out) {}

void HeadlessFrontEnd::Start() { InstallCancelSignals(); }

int HeadlessFrontEnd::WaitKey(int timeout_ms) {
  const int fd = WakeFd();
  if (fd < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return kKeyNone;
  }
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) > 0) {
    char drain[16];
    while (read(fd, drain, sizeof drain) > 0) {
    }
  }
  return kKeyNone;
}

void HeadlessFrontEnd::Render(const std::vector<CDialog*>& stack) {
  bool wrote = false;
  for (CDialog* dlg : stack) {
    const std::wstring* label = nullptr;
    for (Control& c : dlg->controls()) {
      if (c.tmpl.kind == ControlKind::kStatic) label = &c.text;
      if (c.tmpl.kind == ControlKind::kIpAddress && !shown_addresses_.count(&c)) {
        shown_addresses_.insert(&c);
        std::fprintf(out_, "%s %s\n",
                     label ? ToUtf8(*label).c_str() : "Address:", ToUtf8(c.text).c_str());
        wrote = true;
      }
      if (c.tmpl.kind != ControlKind::kEdit) continue;
      std::size_t& done = printed_[&c.edit];
      if (done > c.edit.Utf8Size()) done = 0;  // the text was replaced
      if (done == c.edit.Utf8Size()) continue;
      std::fputs(Printable(c.edit.Utf8From(done)).c_str(), out_);
      done = c.edit.Utf8Size();
      wrote = true;
    }
  }
  if (wrote) std::fflush(out_);
}

}  // namespace ui
