#include "platform/ui/message_box_dialog.h"

#include <algorithm>

#include "platform/ui/text.h"

namespace {

// Lays out a box for `text`: lines wrapped at 60 cells, the icon on the left, OK below.
UINT MakeTemplate(const std::string& caption, const std::string& text) {
  std::vector<std::wstring> lines;
  std::wstring current;
  for (wchar_t c : ui::DecodeWindows1252(text)) {
    if (c == L'\n' || current.size() >= 60) {
      lines.push_back(current);
      current.clear();
      if (c == L'\n') continue;
    }
    current.push_back(c);
  }
  lines.push_back(current);
  std::size_t widest = 0;
  for (const auto& l : lines) widest = std::max(widest, l.size());
  const int cols = static_cast<int>(std::max<std::size_t>(widest + 10, 30));
  const int rows = static_cast<int>(lines.size()) + 6;
  ui::DialogTemplate t{
      CMessageBoxDialog::kTemplateId, ui::DecodeWindows1252(caption), cols * 4, rows * 8, {}};
  t.controls.push_back({-1, ui::ControlKind::kIcon,
                        std::to_wstring(CMessageBoxDialog::kExclamationIcon), 8, 16, 12, 16, 0});
  for (std::size_t i = 0; i < lines.size(); ++i) {
    t.controls.push_back({-1, ui::ControlKind::kStatic, lines[i], 28, 16 + 8 * static_cast<int>(i),
                          static_cast<int>(widest) * 4, 8, ui::kNoPrefix});
  }
  t.controls.push_back({IDOK, ui::ControlKind::kDefPushButton, L"OK", cols * 2 - 20, rows * 8 - 24,
                        40, 8, ui::kTabStop | ui::kGroup});
  ui::RegisterDialogTemplate(t);
  if (ui::FindIcon(CMessageBoxDialog::kExclamationIcon) == nullptr) {
    ui::RegisterIcon(CMessageBoxDialog::kExclamationIcon, {L" /\\ ", L"/!!\\"});
  }
  return CMessageBoxDialog::kTemplateId;
}

}  // namespace

CMessageBoxDialog::CMessageBoxDialog(const std::string& caption, const std::string& text)
    : CDialog(MakeTemplate(caption, text)) {}

// Enter, Space and Esc all close a box: there is only the OK button.
void CMessageBoxDialog::OnCommand(int /*id*/) { EndDialog(IDOK); }
