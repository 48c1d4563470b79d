#include "platform/simconnect/request_scheduler.h"

namespace simconnect {

void RequestScheduler::Add(DWORD request_id, DWORD define_id, DWORD object_id,
                           SIMCONNECT_PERIOD period, DWORD interval, DWORD limit, double now) {
  if (period == SIMCONNECT_PERIOD_NEVER) {
    requests_.erase(request_id);
    return;
  }
  requests_[request_id] = Entry{define_id, object_id, period, interval, limit, now, frame_};
}

std::vector<DueRequest> RequestScheduler::TakeDue(double now, std::uint64_t frames) {
  std::vector<DueRequest> due;
  // The newest frame that ended; frame_ is the number the next one will have.
  const std::uint64_t frame = frame_ + frames - 1;
  frame_ += frames;
  for (auto it = requests_.begin(); it != requests_.end();) {
    Entry& e = it->second;
    bool fire = false;
    switch (e.period) {
      case SIMCONNECT_PERIOD_ONCE:
        fire = true;
        break;
      case SIMCONNECT_PERIOD_SECOND:
        if (now >= e.next_time) {
          fire = true;
          e.next_time += static_cast<double>(e.interval) + 1.0;
          // A stalled link does not make up for lost seconds with a burst of records.
          if (e.next_time <= now) e.next_time = now + static_cast<double>(e.interval) + 1.0;
        }
        break;
      default:  // frame periods
        if (frames > 0 && frame >= e.next_frame) {
          fire = true;
          e.next_frame = frame + e.interval + 1;
        }
        break;
    }
    if (!fire) {
      ++it;
      continue;
    }
    due.push_back(DueRequest{it->first, e.define_id, e.object_id});
    bool done = e.period == SIMCONNECT_PERIOD_ONCE;
    if (e.remaining > 0 && --e.remaining == 0) done = true;
    it = done ? requests_.erase(it) : std::next(it);
  }
  return due;
}

}  // namespace simconnect
