#include "net/log_writer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/threads.h"

struct LogWriter::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<skylog::KeptLines> queue;
  unsigned long long posted = 0, written = 0;  // batches
  bool running = false;                        // a writer thread serves the queue
  bool stop = false;
};

void LogWriter::Run(const std::shared_ptr<State>& s) {
  std::unique_lock<std::mutex> lock(s->mu);
  for (;;) {
    s->cv.wait(lock, [&] { return s->stop || !s->queue.empty(); });
    if (s->queue.empty()) break;  // stopped, and everything written
    std::deque<skylog::KeptLines> batches;
    batches.swap(s->queue);
    lock.unlock();
    for (const skylog::KeptLines& b : batches) skylog::WriteKeptLines(b);
    lock.lock();
    s->written += batches.size();
    s->cv.notify_all();
  }
  s->running = false;
  s->cv.notify_all();
}

LogWriter::LogWriter() : state_(std::make_shared<State>()) {
  std::shared_ptr<State> s = state_;
  s->running = true;
  if (!platform::StartDetachedThread([s] { Run(s); }, "log")) s->running = false;
}

LogWriter::~LogWriter() {
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->stop = true;
  state_->cv.notify_all();
  state_->cv.wait(lock, [&] { return !state_->running; });
}

void LogWriter::Post(skylog::KeptLines lines) {
  if (lines.empty()) return;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->running) {
      state_->queue.push_back(std::move(lines));
      ++state_->posted;
      state_->cv.notify_all();
      return;
    }
  }
  skylog::WriteKeptLines(lines);
}

void LogWriter::Log(std::string_view message) {
  skylog::DeferredLines kept;
  WriteLog("%.*s", static_cast<int>(message.size()), message.data());
  Post(kept.Take());
}

void LogWriter::Drain() {
  std::unique_lock<std::mutex> lock(state_->mu);
  const unsigned long long target = state_->posted;
  state_->cv.wait(lock, [&] { return state_->written >= target || !state_->running; });
}
