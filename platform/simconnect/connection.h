// One open connection of the simulator client library: its link and its inbox.
// Shared between the registry and callers through shared_ptr, so a Close on one thread never
// frees a connection another thread is using.
#ifndef SKYRELAY_PLATFORM_SIMCONNECT_CONNECTION_H_
#define SKYRELAY_PLATFORM_SIMCONNECT_CONNECTION_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/simconnect/link.h"

namespace simconnect {

class Connection : public Inbox {
 public:
  explicit Connection(std::unique_ptr<SimLink> link) : link_(std::move(link)) {}
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  SimLink* link() { return link_.get(); }
  void Post(Message message) override;
  /// Takes every waiting message, oldest first.
  std::vector<Message> TakeAll();
  /// Closes the link once; later calls do nothing.
  void CloseLink();
  /// Remembers the period of request `request_id`, for the trace.
  void NoteRequest(DWORD request_id, SIMCONNECT_PERIOD period);
  /// True while `request_id` runs on a frame period: its records come many times a second.
  bool IsFrameRequest(DWORD request_id) const;

 private:
  std::unique_ptr<SimLink> link_;
  std::mutex mu_;
  std::vector<Message> inbox_;
  // Messages waiting; lets the dispatch loop, which polls a thousand times a second, pass an
  // empty inbox without taking the lock.
  std::atomic<std::size_t> waiting_{0};
  std::once_flag closed_;
  mutable std::mutex requests_mu_;
  std::set<DWORD> frame_requests_;
};

}  // namespace simconnect

#endif  // SKYRELAY_PLATFORM_SIMCONNECT_CONNECTION_H_
