#include "platform/ui/layout.h"

#include <gtest/gtest.h>

namespace {

TEST(LayoutTest, DialogUnitsRoundToCells) {
  EXPECT_EQ(ui::ToCells(0, 0, 320, 175), (ui::CellRect{0, 0, 80, 22}));
  EXPECT_EQ(ui::ToCells(7, 24, 306, 144), (ui::CellRect{2, 3, 76, 18}));
  EXPECT_EQ(ui::ToCells(263, 7, 50, 14), (ui::CellRect{66, 1, 12, 2}));
  EXPECT_EQ(ui::ToCells(159, 7, 96, 12), (ui::CellRect{40, 1, 24, 1}));
  EXPECT_EQ(ui::ToCells(0, 0, 235, 55), (ui::CellRect{0, 0, 59, 7}));
}

}  // namespace
