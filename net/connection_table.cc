#include "net/connection_table.h"

#include <sys/socket.h>

#include <algorithm>

ConnectionTable& ConnectionTable::Instance() {
  static auto* table = new ConnectionTable;  // never destroyed: sessions may outlive main
  return *table;
}

ConnectionTable::Admission ConnectionTable::Admit(int fd, std::size_t limit) {
  std::lock_guard<std::mutex> lock(mu_);
  Admission admission = Admission::kAdmitted;
  if (entries_.size() >= limit) {
    auto oldest = std::find_if(entries_.begin(), entries_.end(),
                               [](const Entry& e) { return !e.paired; });
    if (oldest == entries_.end()) return Admission::kRefused;
    shutdown(oldest->fd, SHUT_RDWR);
    entries_.erase(oldest);
    admission = Admission::kMadeRoom;
  }
  entries_.push_back({fd, false});
  return admission;
}

void ConnectionTable::MarkPaired(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  for (Entry& e : entries_) {
    if (e.fd == fd) e.paired = true;
  }
}

void ConnectionTable::Remove(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  std::erase_if(entries_, [fd](const Entry& e) { return e.fd == fd; });
}

std::size_t ConnectionTable::size() {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}
