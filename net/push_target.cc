#include "net/push_target.h"

#include <atomic>
#include <cerrno>

// One paired transport. The list holds it while the session is paired; a push holds it while it
// sends, so a withdrawal can wait for that send through `send_mu`.
struct PushTarget::Gate {
  explicit Gate(SessionTransport* t) : transport(t) {}
  SessionTransport* const transport;
  std::mutex send_mu;                // held while a document or the reply is being sent
  bool withdrawn = false;            // under send_mu: nothing may be sent any more
  std::atomic<bool> stalled{false};  // the peer stopped reading: no further pushes
};

void PushTarget::Paired(SessionTransport* transport) {
  auto gate = std::make_shared<Gate>(transport);
  std::lock_guard<std::mutex> lock(mu_);
  std::erase_if(paired_, [transport](const auto& g) { return g->transport == transport; });
  paired_.push_back(std::move(gate));
}

void PushTarget::Withdraw(SessionTransport* transport) {
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = paired_.begin(); it != paired_.end(); ++it) {
      if ((*it)->transport == transport) {
        gate = std::move(*it);
        paired_.erase(it);
        break;
      }
    }
  }
  if (!gate) return;
  // Waits for a push in progress; none starts after this.
  std::lock_guard<std::mutex> sending(gate->send_mu);
  gate->withdrawn = true;
}

void PushTarget::SendDocument(const char* data, int length) {
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (paired_.empty() || length < 0) return;
    gate = paired_.back();
  }
  if (gate->stalled) return;
  std::unique_lock<std::mutex> sending(gate->send_mu, std::try_to_lock);
  if (!sending.owns_lock() || gate->withdrawn) return;
  bool stalled = false;
  gate->transport->Send(data, static_cast<std::size_t>(length), &stalled);
  if (stalled) gate->stalled = true;
}

bool PushTarget::SendReply(SessionTransport* transport, const char* data, std::size_t length,
                           int* error) {
  // Only a paired transport can be pushed to; the session's own thread pairs it, so it cannot
  // become paired while this runs.
  std::shared_ptr<Gate> gate = Find(transport);
  std::unique_lock<std::mutex> sending;
  if (gate) sending = std::unique_lock<std::mutex>(gate->send_mu);
  errno = 0;
  bool stalled = false;
  const bool sent = transport->Send(data, length, &stalled);
  if (!sent && error) *error = errno != 0 ? errno : EIO;
  return sent;
}

SessionTransport* PushTarget::Target() {
  std::lock_guard<std::mutex> lock(mu_);
  return paired_.empty() || paired_.back()->stalled ? nullptr : paired_.back()->transport;
}

std::shared_ptr<PushTarget::Gate> PushTarget::Find(SessionTransport* transport) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& g : paired_) {
    if (g->transport == transport) return g;
  }
  return nullptr;
}
