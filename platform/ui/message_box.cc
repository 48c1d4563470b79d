#include "platform/ui/message_box.h"

#include <cstdio>
#include <mutex>

namespace ui {

namespace {

struct State {
  std::mutex mu;
  MessageBoxPresenter presenter;
  std::string app_name = "skyrelay";
};

State& TheState() {
  static auto* s = new State;  // never destroyed: boxes may come from threads at exit
  return *s;
}

}  // namespace

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
  std::lock_guard<std::mutex> lock(TheState().mu);
  TheState().presenter = std::move(presenter);
}

void SetAppName(const std::string& name) {
  std::lock_guard<std::mutex> lock(TheState().mu);
  TheState().app_name = name;
}

std::string AppName() {
  std::lock_guard<std::mutex> lock(TheState().mu);
  return TheState().app_name;
}

}  // namespace ui

int AfxMessageBox(const char* text, unsigned /*type*/) {
  ui::MessageBoxPresenter presenter;
  {
    std::lock_guard<std::mutex> lock(ui::TheState().mu);
    presenter = ui::TheState().presenter;
  }
  const std::string caption = ui::AppName();
  const std::string body = text ? text : "";
  if (presenter) {
    presenter(caption, body);
  } else {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), body.c_str());
  }
  return IDOK;
}
