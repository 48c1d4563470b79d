#include "platform/simconnect/connection.h"

namespace simconnect {

Connection::~Connection() { CloseLink(); }

void Connection::Post(Message message) {
  std::lock_guard<std::mutex> lock(mu_);
  inbox_.push_back(std::move(message));
}

std::deque<Message> Connection::TakeAll() {
  std::deque<Message> out;
  std::lock_guard<std::mutex> lock(mu_);
  out.swap(inbox_);
  return out;
}

void Connection::CloseLink() {
  std::call_once(closed_, [this] { link_->Close(); });
}

}  // namespace simconnect
