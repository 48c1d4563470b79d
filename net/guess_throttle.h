// Wrong pairing tokens, counted per client address over both ports: the first few in a minute
// are judged at once; after that the address's lines that have not paired are judged one a
// second, whichever connection sent them. The connections of an address that wait take the
// turns in the order they began to wait, one line each, so a connection that streams lines
// cannot keep the next one of its address waiting for more than a turn per connection ahead of
// it. A connection holds a place only while it waits: one that leaves (or stops asking) gives
// its place up, so connections that closed leave no turns behind and whoever then sends the
// right secret waits a second or so, however much was guessed before. Pairing forgets nothing:
// a public token paired on one port must not buy guesses at the other port's secret.
// Thread-safe: every session of either transport calls it.
#ifndef SKYRELAY_NET_GUESS_THROTTLE_H_
#define SKYRELAY_NET_GUESS_THROTTLE_H_

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class GuessThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  /// Wrong guesses an address makes in a minute before its lines wait their turns.
  static constexpr int kFreeGuesses = 5;
  /// A minute without a wrong guess from an address forgets its count.
  static constexpr std::chrono::seconds kMemory{60};
  /// Past the free guesses, one line of the address is judged per this time.
  static constexpr std::chrono::milliseconds kTurn{1000};
  /// Addresses remembered at once; beyond it the ones quiet for longest are forgotten first.
  static constexpr std::size_t kMaxAddresses = 4096;
  /// A waiting connection that has not asked again for this long has lost its place (one that
  /// ends says so with Leave; this covers one that never does).
  static constexpr std::chrono::seconds kWaiterMemory{3};

  struct Verdict {
    int guesses = 0;   // wrong guesses from the address in its current run
    bool log = false;  // say so in the log: the first wait of the address this minute
  };

  /// A line from connection `waiter` of `address`, not paired, would be judged at `now`. Returns
  /// `now` when it may be, and then takes the address's turn; otherwise when the line must ask
  /// again: the next turn when it is first in line, a turn on while others are ahead of it.
  /// `waiter` is any pointer unique to the connection while it lives.
  Clock::time_point TakeTurn(std::string_view address, const void* waiter, Clock::time_point now);
  /// Connection `waiter` of `address` no longer waits (its peer left, it ended): the turns it
  /// was next for go to the others at once.
  void Leave(std::string_view address, const void* waiter);
  /// A wrong token from `address` at `now`.
  Verdict WrongGuess(std::string_view address, Clock::time_point now);
  /// Addresses remembered now.
  std::size_t size();

 private:
  struct Waiter {
    const void* who;
    Clock::time_point since;     // when its line first asked: the order of the turns
    Clock::time_point last_ask;  // one silent for kWaiterMemory has gone
  };
  struct Entry {
    int guesses = 0;
    Clock::time_point last_guess;
    Clock::time_point next_turn;  // before it, no line of the address is judged
    Clock::time_point last_logged;
    bool logged = false;
    std::vector<Waiter> waiters;  // the address's connections whose lines wait, one place each
    /// A minute without a wrong guess ends the run.
    void EndRunIfQuiet(Clock::time_point now) {
      if (now - last_guess >= kMemory) guesses = 0;
    }
  };
  void Forget(Clock::time_point now);

  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

#endif  // SKYRELAY_NET_GUESS_THROTTLE_H_
