// Fuzzes the dispatch handler with any message the simulator might deliver: quit notices, data
// records for any request with any strings, exceptions, and malformed sizes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "log/write_log.h"
#include "sim/data_handling.h"
#include "sim/sim_globals.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    skylog::SetLogFileName("/dev/null");
    SetPcClock([] { return 1700000000.0; });
    return true;
  }();
  (void)ready;
  // The library hands over whole messages in aligned storage; their contents are the input.
  std::vector<std::uint64_t> storage(size / 8 + 1);
  std::memcpy(storage.data(), data, size);
  auto* message = reinterpret_cast<SIMCONNECT_RECV*>(storage.data());
  SimDispatchProc(message, static_cast<DWORD>(size), nullptr);
  g_simQuit = 0;
  return 0;
}
