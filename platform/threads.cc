#include "platform/threads.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

namespace platform {

bool StartDetachedThread(std::function<void()> routine, const char* name) {
  try {
    std::thread([routine = std::move(routine), name] {
      NameThisThread(name);
      routine();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void NameThisThread(const char* name) {
  char shortened[16];
  std::snprintf(shortened, sizeof shortened, "%s", name);
  pthread_setname_np(pthread_self(), shortened);
}

void Sleep(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace platform
