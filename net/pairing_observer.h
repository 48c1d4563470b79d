// Who follows the sessions that pair: told when a session pairs and when a paired session ends,
// with the client's address, so that something can serve that address for as long as one of its
// sessions is paired (the flight-bag feed). Called on the session's thread (a TCP session's
// thread, the web server's io thread); an observer is thread-safe and never blocks.
#ifndef SKYRELAY_NET_PAIRING_OBSERVER_H_
#define SKYRELAY_NET_PAIRING_OBSERVER_H_

#include <string>

class PairingObserver {
 public:
  virtual ~PairingObserver() = default;
  /// A session from `peer` (the client's dotted address) has paired.
  virtual void ClientPaired(const std::string& peer) = 0;
  /// A session from `peer` that had paired has ended; called once for each ClientPaired.
  virtual void PairedClientEnded(const std::string& peer) = 0;
};

#endif  // SKYRELAY_NET_PAIRING_OBSERVER_H_
