#include "net/guess_throttle.h"

#include <algorithm>
#include <vector>

GuessThrottle::Clock::time_point GuessThrottle::TakeTurn(std::string_view address,
                                                         const void* waiter,
                                                         Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto found = entries_.find(std::string(address));
  if (found == entries_.end()) return now;
  Entry& e = found->second;
  e.EndRunIfQuiet(now);
  std::vector<Waiter>& waiters = e.waiters;
  if (e.guesses < kFreeGuesses) {
    waiters.clear();
    return now;
  }
  // Connections that stopped asking without a word have gone.
  std::erase_if(waiters, [&](const Waiter& w) {
    return w.who != waiter && now - w.last_ask >= kWaiterMemory;
  });
  auto me = std::find_if(waiters.begin(), waiters.end(),
                         [&](const Waiter& w) { return w.who == waiter; });
  if (me == waiters.end()) me = waiters.insert(waiters.end(), Waiter{waiter, now, now});
  me->last_ask = now;
  const auto ahead = std::count_if(waiters.begin(), waiters.end(),
                                   [&](const Waiter& w) { return w.since < me->since; });
  const Clock::time_point first = std::max(now, e.next_turn);
  if (ahead == 0 && first == now) {
    waiters.erase(me);
    e.next_turn = now + kTurn;
    return now;
  }
  // Those ahead ask again at least once a turn, which keeps their places: so does this one.
  return ahead == 0 ? first : now + kTurn;
}

void GuessThrottle::Leave(std::string_view address, const void* waiter) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto found = entries_.find(std::string(address));
  if (found == entries_.end()) return;
  std::erase_if(found->second.waiters, [&](const Waiter& w) { return w.who == waiter; });
}

GuessThrottle::Verdict GuessThrottle::WrongGuess(std::string_view address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  auto found = entries_.find(std::string(address));
  if (found == entries_.end()) {
    if (entries_.size() >= kMaxAddresses) Forget(now);
    found = entries_.emplace(std::string(address), Entry{}).first;
  }
  Entry& e = found->second;
  e.EndRunIfQuiet(now);
  e.last_guess = now;
  ++e.guesses;

  Verdict v;
  v.guesses = e.guesses;
  // The waits begin with the next line: say so once per address and minute.
  if (e.guesses >= kFreeGuesses && (!e.logged || now - e.last_logged >= std::chrono::minutes(1))) {
    e.logged = true;
    e.last_logged = now;
    v.log = true;
  }
  return v;
}

std::size_t GuessThrottle::size() {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

// Drops the addresses whose count has lapsed; when every address is still counting, the half
// that has been quiet longest.
void GuessThrottle::Forget(Clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    const bool lapsed = now - it->second.last_guess >= kMemory;
    it = lapsed ? entries_.erase(it) : std::next(it);
  }
  if (entries_.size() < kMaxAddresses) return;
  std::vector<Clock::time_point> times;
  times.reserve(entries_.size());
  for (const auto& [address, e] : entries_) times.push_back(e.last_guess);
  auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
  std::nth_element(times.begin(), middle, times.end());
  const Clock::time_point cut = *middle;
  for (auto it = entries_.begin(); it != entries_.end();) {
    it = it->second.last_guess <= cut ? entries_.erase(it) : std::next(it);
  }
}
