#include "net/push_target.h"

#include <cerrno>

void PushTarget::Paired(SessionTransport* transport) {
  std::lock_guard<std::mutex> lock(mu_);
  std::erase_if(paired_, [transport](const Paired_& p) { return p.transport == transport; });
  paired_.push_back({transport, false});
}

void PushTarget::Withdraw(SessionTransport* transport) {
  std::lock_guard<std::mutex> lock(mu_);
  std::erase_if(paired_, [transport](const Paired_& p) { return p.transport == transport; });
}

void PushTarget::SendDocument(const char* data, int length) {
  std::lock_guard<std::mutex> lock(mu_);
  if (paired_.empty() || paired_.back().stalled || length < 0) return;
  bool stalled = false;
  paired_.back().transport->Send(data, static_cast<std::size_t>(length), &stalled);
  if (stalled) paired_.back().stalled = true;
}

bool PushTarget::SendReply(SessionTransport* transport, const char* data, std::size_t length,
                           int* error) {
  std::lock_guard<std::mutex> lock(mu_);
  errno = 0;
  bool stalled = false;
  const bool sent = transport->Send(data, length, &stalled);
  if (!sent && error) *error = errno != 0 ? errno : EIO;
  return sent;
}

SessionTransport* PushTarget::Target() {
  std::lock_guard<std::mutex> lock(mu_);
  return paired_.empty() || paired_.back().stalled ? nullptr : paired_.back().transport;
}
