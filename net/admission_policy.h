// Who may hold a client connection: one limit for the connections that have a session, in the
// order they came. When the policy is full, the oldest connection that has not paired makes room
// for the newcomer; paired sessions are never pushed out, so a crowd of bare connects cannot
// lock out or end the pilot. Any kind of connection is admitted through AdmittedConnection.
// Thread-safe: the accepting thread admits, sessions mark themselves paired and remove
// themselves, each from its own thread.
#ifndef SKYRELAY_NET_ADMISSION_POLICY_H_
#define SKYRELAY_NET_ADMISSION_POLICY_H_

#include <cstddef>
#include <mutex>
#include <vector>

/// A connection as the admission policy holds it.
class AdmittedConnection {
 public:
  virtual ~AdmittedConnection() = default;
  /// Ends the connection to make room for a newer one; its session then ends by itself and
  /// removes it. Called under the policy's lock: it must not block or call the policy.
  virtual void Evict() = 0;
};

class AdmissionPolicy {
 public:
  /// At most `limit` connections hold a session at once.
  explicit AdmissionPolicy(std::size_t limit);
  AdmissionPolicy(const AdmissionPolicy&) = delete;
  AdmissionPolicy& operator=(const AdmissionPolicy&) = delete;

  enum class Admission { kAdmitted, kMadeRoom, kRefused };

  /// Admits `connection` while fewer than the limit are admitted; when full, evicts the oldest
  /// unpaired connection (and forgets it) and admits `connection` in its place; refuses it when
  /// every admitted connection has paired. `connection` must stay alive until Remove, or until
  /// its Evict has been called.
  Admission Admit(AdmittedConnection* connection);
  /// The session on `connection` paired: it is never evicted.
  void MarkPaired(AdmittedConnection* connection);
  /// The session on `connection` ends; call before its connection is closed, so that an
  /// eviction never reaches a closed or reused connection. Harmless for one not admitted.
  void Remove(AdmittedConnection* connection);
  /// Connections admitted now.
  std::size_t size();
  std::size_t limit() const { return limit_; }

 private:
  struct Entry {
    AdmittedConnection* connection;
    bool paired;
  };
  const std::size_t limit_;
  std::mutex mu_;
  std::vector<Entry> entries_;  // oldest first
};

/// Raises the process's descriptor limit as far as the system lets it, and returns how many
/// client connections fit in it beside the descriptors the rest of the program keeps: `wanted`,
/// or fewer when the limit is lower. Call once at start, before any thread runs.
std::size_t FitClientLimitToDescriptors(std::size_t wanted);

#endif  // SKYRELAY_NET_ADMISSION_POLICY_H_
