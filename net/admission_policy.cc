#include "net/admission_policy.h"

#include <sys/resource.h>

#include <algorithm>

namespace {

// Descriptors kept for everything but client sessions: the standard streams, the log, the
// listening socket, the simulator link, the trace, the web client's connections.
constexpr rlim_t kReservedDescriptors = 128;

}  // namespace

AdmissionPolicy::AdmissionPolicy(std::size_t limit) : limit_(limit) {}

AdmissionPolicy::Admission AdmissionPolicy::Admit(AdmittedConnection* connection) {
  std::lock_guard<std::mutex> lock(mu_);
  Admission admission = Admission::kAdmitted;
  if (entries_.size() >= limit_) {
    auto oldest =
        std::find_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.paired; });
    if (oldest == entries_.end()) return Admission::kRefused;
    oldest->connection->Evict();
    entries_.erase(oldest);
    admission = Admission::kMadeRoom;
  }
  entries_.push_back({connection, false});
  return admission;
}

void AdmissionPolicy::MarkPaired(AdmittedConnection* connection) {
  std::lock_guard<std::mutex> lock(mu_);
  for (Entry& e : entries_) {
    if (e.connection == connection) e.paired = true;
  }
}

void AdmissionPolicy::Remove(AdmittedConnection* connection) {
  std::lock_guard<std::mutex> lock(mu_);
  std::erase_if(entries_, [connection](const Entry& e) { return e.connection == connection; });
}

std::size_t AdmissionPolicy::size() {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

std::size_t FitClientLimitToDescriptors(std::size_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  const rlim_t room =
      limit.rlim_cur > kReservedDescriptors ? limit.rlim_cur - kReservedDescriptors : 1;
  return std::min<std::size_t>(wanted, static_cast<std::size_t>(room));
}
