// Thread start for the whole system: detached threads that are never joined, started through
// one helper that reports failure as a result instead of throwing.
#ifndef SKYRELAY_PLATFORM_THREADS_H_
#define SKYRELAY_PLATFORM_THREADS_H_

#include <functional>

namespace platform {

/// Runs `routine` on a new detached thread. False when the thread cannot be created.
bool StartDetachedThread(std::function<void()> routine);

/// Sleeps the calling thread for `ms` milliseconds.
void Sleep(unsigned ms);

}  // namespace platform

#endif  // SKYRELAY_PLATFORM_THREADS_H_
