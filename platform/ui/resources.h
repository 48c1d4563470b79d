// Resources as data: dialog templates in dialog units, string tables and icons. The application
// registers its own at start-up; the framework finds them by number. Not thread-safe: register
// before the dialogs run.
#ifndef SKYRELAY_PLATFORM_UI_RESOURCES_H_
#define SKYRELAY_PLATFORM_UI_RESOURCES_H_

#include <string>
#include <vector>

#include "platform/ui/afx.h"

namespace ui {

enum class ControlKind { kEdit, kStatic, kPushButton, kDefPushButton, kIpAddress, kIcon };

// Control styles, as flags.
enum ControlStyle : unsigned {
  kTabStop = 1u << 0,
  kGroup = 1u << 1,
  kReadOnly = 1u << 2,
  kBorder = 1u << 3,
  kVScroll = 1u << 4,
  kAutoHScroll = 1u << 5,
  kMultiline = 1u << 6,
  kNoPrefix = 1u << 7,
};

struct ControlTemplate {
  int id;
  ControlKind kind;
  std::wstring text;  // for an icon, the icon's resource number in decimal
  int x, y, cx, cy;   // dialog units
  unsigned style;
};

struct DialogTemplate {
  UINT id;
  std::wstring caption;
  int cx, cy;                             // dialog units
  std::vector<ControlTemplate> controls;  // creation and tab order
};

void RegisterDialogTemplate(const DialogTemplate& t);
const DialogTemplate* FindDialogTemplate(UINT id);
void RegisterString(UINT id, const std::wstring& text);
/// Art of an icon for the terminal: rows of text, drawn in its control's cells.
void RegisterIcon(int id, const std::vector<std::wstring>& rows);
const std::vector<std::wstring>* FindIcon(int id);

}  // namespace ui

#endif  // SKYRELAY_PLATFORM_UI_RESOURCES_H_
