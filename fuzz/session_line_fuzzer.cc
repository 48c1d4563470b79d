// Fuzzes the per-line path of a client session: the line cut, the token mask, the state machine,
// the dispatch table and every command handler, over the simulator test double. The first byte
// picks the session state; the rest is what one receive returned.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "log/write_log.h"
#include "net/client_session.h"
#include "net/wire_protocol.h"
#include "platform/simconnect/test_double/test_link.h"
#include "sim/sim_globals.h"

namespace {

simconnect::TestLink::Control g_control;

bool Setup() {
  skylog::SetLogFileName("/dev/null");
  simconnect::TestLink::Install(&g_control);
  HANDLE h = nullptr;
  SimConnect_Open(&h, "fuzz", nullptr, 0, nullptr, 0);
  g_hSimConnect = h;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = Setup();
  (void)ready;
  if (size == 0) return 0;
  const int state = data[0] & 1 ? SESSION_AUTHENTICATED : SESSION_AWAITING_HELLO;
  char rbuf[kLineBufferSize + 1];
  std::memset(rbuf, 0, sizeof rbuf);
  const std::size_t n = size - 1 < kLineBufferSize ? size - 1 : kLineBufferSize;
  std::memcpy(rbuf, data + 1, n);
  TrimReceivedLine(rbuf);
  const std::string shown = MaskHelloToken(rbuf);
  WriteLog("%d FlagStatus %d > %s", static_cast<int>(n), state, shown.c_str());
  if (ActOnLine(state, rbuf, -1) == SESSION_CLOSING) {
    std::strncat(rbuf, "\r\n", sizeof rbuf - std::strlen(rbuf) - 1);
  }
  g_control.ClearCalls();
  return 0;
}
