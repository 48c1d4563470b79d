// A message box as a dialog of the framework: caption, the "!" icon, the text and OK.
#ifndef SKYRELAY_PLATFORM_UI_MESSAGE_BOX_DIALOG_H_
#define SKYRELAY_PLATFORM_UI_MESSAGE_BOX_DIALOG_H_

#include <string>

#include "platform/ui/dialog.h"

class CMessageBoxDialog : public CDialog {
 public:
  /// Template number of message boxes; each box makes its own template for its text.
  static constexpr UINT kTemplateId = 0xB0C5;
  static constexpr int kExclamationIcon = -1;
  CMessageBoxDialog(const std::string& caption, const std::string& text);
  void OnCommand(int id) override;
};

#endif  // SKYRELAY_PLATFORM_UI_MESSAGE_BOX_DIALOG_H_
