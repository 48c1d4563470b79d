// State shared between the simulator thread and the session threads. The simulator thread
// writes each once; the other threads read them without a lock, hence the atomics.
#ifndef SKYRELAY_SIM_SIM_GLOBALS_H_
#define SKYRELAY_SIM_SIM_GLOBALS_H_

#include <atomic>
#include <cstdint>

#include "platform/simconnect/simconnect.h"

/// The simulator connection: null until the simulator session opens it, never reset.
extern std::atomic<HANDLE> g_hSimConnect;
/// Set to 1 by the dispatch handler when the simulator quits; never cleared.
extern std::atomic<std::int32_t> g_simQuit;

#endif  // SKYRELAY_SIM_SIM_GLOBALS_H_
