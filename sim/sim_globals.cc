#include "sim/sim_globals.h"

std::atomic<HANDLE> g_hSimConnect{nullptr};
std::atomic<std::int32_t> g_simQuit{0};
