#include "platform/simconnect/connection.h"

namespace simconnect {

Connection::~Connection() { CloseLink(); }

void Connection::Post(Message message) {
  std::lock_guard<std::mutex> lock(mu_);
  inbox_.push_back(std::move(message));
  ++waiting_;
}

std::vector<Message> Connection::TakeAll() {
  std::vector<Message> out;  // allocates nothing while the inbox is empty
  if (waiting_ == 0) return out;
  std::lock_guard<std::mutex> lock(mu_);
  out.swap(inbox_);
  waiting_ = 0;
  return out;
}

void Connection::CloseLink() {
  std::call_once(closed_, [this] { link_->Close(); });
}

void Connection::NoteRequest(DWORD request_id, SIMCONNECT_PERIOD period) {
  std::lock_guard<std::mutex> lock(requests_mu_);
  if (period == SIMCONNECT_PERIOD_VISUAL_FRAME || period == SIMCONNECT_PERIOD_SIM_FRAME) {
    frame_requests_.insert(request_id);
  } else {
    frame_requests_.erase(request_id);
  }
}

bool Connection::IsFrameRequest(DWORD request_id) const {
  std::lock_guard<std::mutex> lock(requests_mu_);
  return frame_requests_.count(request_id) != 0;
}

}  // namespace simconnect
