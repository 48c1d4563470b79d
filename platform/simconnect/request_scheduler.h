// The timing of data requests, shared by the links that serve them: PERIOD_ONCE gives one record
// at once; PERIOD_SECOND with interval n one at once, then one every n+1 seconds; the frame
// periods one at the next frame, then one every n+1 frames; PERIOD_NEVER stops a request. A
// request under an id already in use replaces the old one. Not thread-safe: a link guards it
// with its own lock.
#ifndef SKYRELAY_PLATFORM_SIMCONNECT_REQUEST_SCHEDULER_H_
#define SKYRELAY_PLATFORM_SIMCONNECT_REQUEST_SCHEDULER_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/simconnect/simconnect.h"

namespace simconnect {

/// The clock the links that schedule requests keep their time by: steady seconds.
inline double LinkSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct DueRequest {
  DWORD request_id;
  DWORD define_id;
  DWORD object_id;
};

class RequestScheduler {
 public:
  /// Adds or replaces request `request_id`; `now` is in seconds on the link's clock.
  void Add(DWORD request_id, DWORD define_id, DWORD object_id, SIMCONNECT_PERIOD period,
           DWORD interval, DWORD limit, double now);
  /// The requests due at `now`, in request-id order. `frames` is how many simulation frames
  /// ended since the last call: 1 from a link's frame; more from a link that counts its frames by
  /// the clock and fell behind (a frame request then fires once, not once per frame missed); 0
  /// between frames (a new request), when only the once and second periods are looked at.
  std::vector<DueRequest> TakeDue(double now, std::uint64_t frames = 1);
  bool empty() const { return requests_.empty(); }
  std::size_t size() const { return requests_.size(); }

 private:
  struct Entry {
    DWORD define_id;
    DWORD object_id;
    SIMCONNECT_PERIOD period;
    DWORD interval;
    DWORD remaining;  // records left to send; 0 means no limit
    double next_time;
    std::uint64_t next_frame;
  };
  std::map<DWORD, Entry> requests_;
  std::uint64_t frame_ = 0;
};

}  // namespace simconnect

#endif  // SKYRELAY_PLATFORM_SIMCONNECT_REQUEST_SCHEDULER_H_
