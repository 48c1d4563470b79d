// The page built into the binary is the file's bytes, whole.
#include "platform/web/page.h"

#include <gtest/gtest.h>

#include "testing/web_test_support.h"

namespace web {
namespace {

TEST(PageHtmlTest, IsTheFileAsItIs) {
  const std::string file = web_testing::ReadFile(SKYRELAY_WEB_PAGE_FILE);
  ASSERT_FALSE(file.empty()) << SKYRELAY_WEB_PAGE_FILE;
  EXPECT_TRUE(PageHtml() == file);
  EXPECT_EQ(PageHtml().size(), file.size());
}

}  // namespace
}  // namespace web
