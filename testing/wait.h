// A bounded wait for a condition that no event announces (a file that grows, a property a fake
// server holds), for tests on any thread. Header-only, no test framework.
#ifndef SKYRELAY_TESTING_WAIT_H_
#define SKYRELAY_TESTING_WAIT_H_

#include <chrono>
#include <thread>

namespace testing_support {

/// Asks `done` every millisecond until it says true, for at most `ms`; whether it did. The caller
/// says what it waited for when it did not.
template <typename Done>
bool WaitUntil(Done done, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testing_support

#endif  // SKYRELAY_TESTING_WAIT_H_
