// Message boxes for the whole system: caption (the application's name), the "!" icon, the text
// and one OK button. Callable from any thread; returns when the user has closed the box. The
// front end in use decides how a box is shown; without one, the text goes to standard error as
// "CAPTION: TEXT" and the call returns at once.
#ifndef SKYRELAY_PLATFORM_UI_MESSAGE_BOX_H_
#define SKYRELAY_PLATFORM_UI_MESSAGE_BOX_H_

#include <functional>
#include <string>

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr unsigned MB_OK = 0;
constexpr unsigned MB_ICONEXCLAMATION = 0x30;

/// Shows a box with `text` and returns IDOK once it is closed.
int AfxMessageBox(const char* text, unsigned type = MB_OK);

namespace ui {

/// Shows one box and returns once it is closed; installed by the front end.
using MessageBoxPresenter =
    std::function<void(const std::string& caption, const std::string& text)>;

/// Replaces the presenter; an empty one restores the standard-error form.
void SetMessageBoxPresenter(MessageBoxPresenter presenter);

/// The application's name, the caption of every box: the executable's file name.
void SetAppName(const std::string& name);
std::string AppName();

}  // namespace ui

#endif  // SKYRELAY_PLATFORM_UI_MESSAGE_BOX_H_
