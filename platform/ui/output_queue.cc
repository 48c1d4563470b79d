#include "platform/ui/output_queue.h"

#include "platform/threads.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>


namespace ui {

OutputQueue::OutputQueue(int fd, std::size_t max_bytes)
    : fd_(fd), max_bytes_(max_bytes), writer_([this] {
        platform::NameThisThread("output");
        Run();
      }) {}

OutputQueue::~OutputQueue() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake_.notify_one();
  writer_.join();
}

void OutputQueue::Write(std::string text) {
  if (text.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (queued_bytes_ + text.size() > max_bytes_) {
    dropped_lines_ += std::max<std::size_t>(1, std::count(text.begin(), text.end(), '\n'));
    return;
  }
  if (dropped_lines_ > 0) {
    queue_.push_back(std::to_string(dropped_lines_) + " lines not shown\n");
    queued_bytes_ += queue_.back().size();
    dropped_lines_ = 0;
  }
  queued_bytes_ += text.size();
  queue_.push_back(std::move(text));
  wake_.notify_one();
}

bool OutputQueue::Flush(int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return drained_.wait_for(lock, std::chrono::milliseconds(ms),
                           [this] { return queue_.empty() && !writing_; });
}

void OutputQueue::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return !queue_.empty() || stop_; });
    if (queue_.empty()) return;
    std::string text = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    lock.unlock();
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a closed or broken stream: the text is lost
      done += static_cast<std::size_t>(n);
    }
    lock.lock();
    writing_ = false;
    queued_bytes_ -= text.size();
    if (queue_.empty()) drained_.notify_all();
  }
}

}  // namespace ui
