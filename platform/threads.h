// Thread start for the whole system: detached threads that are never joined, started through
// one helper that reports failure as a result instead of throwing.
#ifndef SKYRELAY_PLATFORM_THREADS_H_
#define SKYRELAY_PLATFORM_THREADS_H_

#include <functional>

namespace platform {

/// Runs `routine` on a new detached thread named `name` (what ps, top and perf show; at most 15
/// bytes). False when the thread cannot be created.
bool StartDetachedThread(std::function<void()> routine, const char* name);

/// Names the calling thread (at most 15 bytes are kept).
void NameThisThread(const char* name);

/// Sleeps the calling thread for `ms` milliseconds.
void Sleep(unsigned ms);

}  // namespace platform

#endif  // SKYRELAY_PLATFORM_THREADS_H_
