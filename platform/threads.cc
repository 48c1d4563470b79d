#include "platform/threads.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

namespace platform {

namespace {
std::atomic<int> g_failures{0};
}

bool StartDetachedThread(std::function<void()> routine) {
  if (g_failures.load() > 0 && g_failures.fetch_sub(1) > 0) return false;
  try {
    std::thread(std::move(routine)).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void Sleep(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void FailNextThreadStarts(int count) { g_failures = count; }

}  // namespace platform
