#include "platform/ui/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/ui/front_end.h"

namespace ui {

namespace {

int g_pipe[2] = {-1, -1};

void OnCancelSignal(int) {
  RequestCancelAll();
  if (g_pipe[1] >= 0) {
    const char b = 1;
    [[maybe_unused]] ssize_t n = write(g_pipe[1], &b, 1);
  }
}

}  // namespace

void InstallCancelSignals() {
  if (g_pipe[0] < 0 && pipe(g_pipe) == 0) {
    for (int fd : g_pipe) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  struct sigaction sa {};
  sa.sa_handler = OnCancelSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int WakeFd() { return g_pipe[0]; }

}  // namespace ui
