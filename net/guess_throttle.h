// Wrong pairing tokens, counted per client address: the first few in a minute are served at
// once; after that every further guess from the address waits longer before its connection is
// served again, and the waits of one address queue behind each other, so opening more
// connections does not buy more guesses. Thread-safe: every session of either transport calls it.
#ifndef SKYRELAY_NET_GUESS_THROTTLE_H_
#define SKYRELAY_NET_GUESS_THROTTLE_H_

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

class GuessThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  /// Wrong guesses an address makes in a minute before the waits begin.
  static constexpr int kFreeGuesses = 5;
  /// A minute without a wrong guess from an address forgets its count.
  static constexpr std::chrono::seconds kMemory{60};
  /// The first wait, doubled for every further guess up to kLongestWait.
  static constexpr std::chrono::milliseconds kFirstWait{1000};
  static constexpr std::chrono::milliseconds kLongestWait{30000};
  /// Addresses remembered at once; beyond it the ones quiet for longest are forgotten first.
  static constexpr std::size_t kMaxAddresses = 4096;

  struct Verdict {
    int guesses = 0;   // wrong guesses from the address in its current run
    bool log = false;  // say so in the log: the first wait of the address this minute
  };

  /// A line from a connection of `address` that has not paired is about to be judged at `now`:
  /// when it may be. At once while the address has made fewer than kFreeGuesses wrong guesses
  /// in its run; after that every line waits its turn, the turns of all the address's
  /// connections one after another, each wait twice the one before up to kLongestWait.
  Clock::time_point TakeTurn(std::string_view address, Clock::time_point now);
  /// A wrong token from `address` at `now`.
  Verdict WrongGuess(std::string_view address, Clock::time_point now);
  /// A connection from `address` paired: its count starts again.
  void Paired(std::string_view address);
  /// Addresses remembered now.
  std::size_t size();

 private:
  struct Entry {
    int guesses = 0;
    Clock::time_point last_guess;
    Clock::time_point next_slot;  // the end of the last turn handed out
    int turns = 0;                // turns handed out in the current run
    Clock::time_point last_logged;
    bool logged = false;
    /// A minute without a wrong guess, and no turn still to come, ends the run.
    void EndRunIfQuiet(Clock::time_point now) {
      if (now - last_guess < kMemory || next_slot > now) return;
      guesses = 0;
      turns = 0;
    }
  };
  void Forget(Clock::time_point now);

  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

#endif  // SKYRELAY_NET_GUESS_THROTTLE_H_
