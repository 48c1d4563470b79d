#include "platform/ui/output_queue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>

namespace {

// Standard output that nobody reads never blocks the printing thread; what did not fit is
// counted and said once the stream moves again.
TEST(OutputQueueTest, AStalledReaderNeverBlocksAndDropsAreCounted) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ui::OutputQueue queue(p[1], 4096);
  for (int i = 0; i < 20000; ++i) queue.Write("line " + std::to_string(i) + "\n");
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) got.append(buf, n);
  });
  ASSERT_TRUE(queue.Flush(5000)) << "the queue did not drain once read";
  queue.Write("last\n");
  ASSERT_TRUE(queue.Flush(5000));
  close(p[1]);
  reader.join();
  close(p[0]);
  ASSERT_NE(got.find(" lines not shown\n"), std::string::npos) << "no notice of what was dropped";
  ASSERT_EQ(got.substr(got.size() - 5), "last\n");
  // Every line arrived whole or was counted in a notice; the stream may have moved and stalled
  // more than once, each time with its own notice.
  int shown = 0, dropped = 0;
  std::istringstream lines(got);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("line ", 0) == 0) {
      ++shown;
    } else if (line.size() > 16 && line.compare(line.size() - 16, 16, " lines not shown") == 0) {
      dropped += std::stoi(line);
    } else {
      EXPECT_EQ(line, "last") << "a line that is neither whole nor a notice";
    }
  }
  EXPECT_EQ(shown + dropped, 20000);
  EXPECT_GT(dropped, 0);
}

}  // namespace
