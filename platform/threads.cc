#include "platform/threads.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace platform {

bool StartDetachedThread(std::function<void()> routine) {
  try {
    std::thread(std::move(routine)).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void Sleep(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace platform
