// Standard output written by a thread of its own from a bounded queue, so that a reader who stops
// reading (a paused pager, a stuck pipe) never stalls the thread that prints. When the queue is
// full, text is dropped and counted, and "N lines not shown" is printed once it drains.
// Thread-safe. The writer thread ends with the queue; the program's queue lives until the
// process ends.
#ifndef SKYRELAY_PLATFORM_UI_OUTPUT_QUEUE_H_
#define SKYRELAY_PLATFORM_UI_OUTPUT_QUEUE_H_

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace ui {

class OutputQueue {
 public:
  /// Writes to `fd` (an open descriptor that outlives the queue) with at most `max_bytes` waiting.
  explicit OutputQueue(int fd, std::size_t max_bytes = 1 << 20);
  /// Stops the writer thread once it has written what it holds.
  ~OutputQueue();
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;
  /// Queues `text`, or drops it (counting its lines) when it does not fit. Never waits.
  void Write(std::string text);
  /// Waits up to `ms` for everything queued to be written; false when time ran out.
  bool Flush(int ms);

 private:
  void Run();

  int fd_;
  std::size_t max_bytes_;
  std::mutex mu_;
  std::condition_variable wake_, drained_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  std::size_t dropped_lines_ = 0;
  bool writing_ = false;
  bool stop_ = false;
  std::thread writer_;
};

}  // namespace ui

#endif  // SKYRELAY_PLATFORM_UI_OUTPUT_QUEUE_H_
