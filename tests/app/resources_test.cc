#include "app/resources.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ui/layout.h"
#include "platform/ui/resources.h"

namespace {

TEST(ResourcesTest, TemplatesLandOnTheirCells) {
  RegisterResources();
  struct Case {
    UINT dialog;
    int index;
    ui::CellRect cells;
  };
  const Case cases[] = {
      {IDD_SOCKETTESTSERVER_DIALOG, 0, {2, 3, 76, 17}},   // data window
      {IDD_SOCKETTESTSERVER_DIALOG, 1, {4, 2, 10, 1}},    // "Data window"
      {IDD_SOCKETTESTSERVER_DIALOG, 2, {66, 1, 12, 2}},   // About
      {IDD_SOCKETTESTSERVER_DIALOG, 3, {24, 1, 15, 1}},   // "Current ip address:"
      {IDD_SOCKETTESTSERVER_DIALOG, 4, {40, 1, 24, 1}},   // the address
      {IDD_SOCKETTESTSERVER_DIALOG, 7, {2, 20, 11, 1}},   // "Flight bag:", under the data window
      {IDD_SOCKETTESTSERVER_DIALOG, 8, {14, 20, 64, 1}},  // where the feed goes
      {IDD_ABOUTBOX, 0, {3, 2, 5, 3}},                    // icon
      {IDD_ABOUTBOX, 1, {10, 1, 30, 1}},                  // version text
      {IDD_ABOUTBOX, 2, {45, 1, 12, 2}},                  // OK
  };
  for (const Case& c : cases) {
    const ui::DialogTemplate* t = ui::FindDialogTemplate(c.dialog);
    ASSERT_NE(t, nullptr);
    const ui::ControlTemplate& ct = t->controls[c.index];
    EXPECT_EQ(ui::ToCells(ct.x, ct.y, ct.cx, ct.cy), c.cells) << c.dialog << " #" << c.index;
  }
  EXPECT_EQ(ui::ToCells(0, 0, 320, 175), (ui::CellRect{0, 0, 80, 22}));
  EXPECT_EQ(ui::ToCells(0, 0, 235, 55), (ui::CellRect{0, 0, 59, 7}));
  std::wstring about;
  ASSERT_TRUE(LoadStringResource(&about, IDS_ABOUTBOX));
  EXPECT_EQ(about, L"&About skyrelay...");
}

}  // namespace
