#include "net/listener.h"

#include <sys/select.h>

int PollForConnection(int fd) {
  if (fd < 0 || fd >= FD_SETSIZE) return -1;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(fd, &readable);
  timeval timeout{0, 100};
  const int ready = select(fd + 1, &readable, nullptr, nullptr, &timeout);
  if (ready < 0) return -1;
  return ready > 0 && FD_ISSET(fd, &readable) ? 1 : 0;
}
