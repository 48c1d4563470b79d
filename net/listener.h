// The listening side of the client link: the server socket's address and the poll that the main
// dialog's timer runs on every tick. UI thread.
#ifndef SKYRELAY_NET_LISTENER_H_
#define SKYRELAY_NET_LISTENER_H_

#include <cstdint>

/// The port clients connect to.
constexpr std::uint16_t kServerPort = 62666;

/// Looks, waiting at most 100 microseconds, whether a connection waits on `fd`:
/// 1 yes, 0 no, -1 the poll failed.
int PollForConnection(int fd);

#endif  // SKYRELAY_NET_LISTENER_H_
