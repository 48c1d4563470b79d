#include "platform/ui/resources.h"

#include <map>

namespace ui {

namespace {

struct Tables {
  std::map<UINT, DialogTemplate> dialogs;
  std::map<UINT, std::wstring> strings;
  std::map<int, std::vector<std::wstring>> icons;
};

Tables& TheTables() {
  static auto* t = new Tables;
  return *t;
}

}  // namespace

void RegisterDialogTemplate(const DialogTemplate& t) { TheTables().dialogs[t.id] = t; }

const DialogTemplate* FindDialogTemplate(UINT id) {
  auto it = TheTables().dialogs.find(id);
  return it == TheTables().dialogs.end() ? nullptr : &it->second;
}

void RegisterString(UINT id, const std::wstring& text) { TheTables().strings[id] = text; }

void RegisterIcon(int id, const std::vector<std::wstring>& rows) { TheTables().icons[id] = rows; }

const std::vector<std::wstring>* FindIcon(int id) {
  auto it = TheTables().icons.find(id);
  return it == TheTables().icons.end() ? nullptr : &it->second;
}

}  // namespace ui

BOOL LoadStringResource(std::wstring* out, UINT id) {
  auto it = ui::TheTables().strings.find(id);
  if (it == ui::TheTables().strings.end()) return FALSE;
  *out = it->second;
  return TRUE;
}
