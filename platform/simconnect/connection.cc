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

}  // namespace simconnect
