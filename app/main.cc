// skyrelay's entry point: reads the settings, then runs the application until its dialog ends.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "app/options.h"
#include "app/resources.h"
#include "app/socket_test_server_app.h"
#include "commands/event_table.h"
#include "log/write_log.h"
#include "net/hello_token.h"
#include "net/push_target.h"
#include "platform/simconnect/library.h"
#include "platform/ui/winapp.h"
#include "sim/data_handling.h"
#include "sim/simulator_session.h"
#include "skyrelay_version.h"

CSocketTestServerApp theApp;

namespace {

// Descriptors kept for everything but client sessions: the standard streams, the log, the
// listening socket, the simulator link, the trace, the web client's connections.
constexpr rlim_t kReservedDescriptors = 128;

// Raises the descriptor limit as far as the system lets the process, and returns how many client
// sessions fit in it.
std::size_t ClientLimit(std::size_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  const rlim_t room = limit.rlim_cur > kReservedDescriptors ? limit.rlim_cur - kReservedDescriptors : 1;
  return std::min<std::size_t>(wanted, static_cast<std::size_t>(room));
}

}  // namespace

int main(int argc, char** argv) {
  // Only the character type follows the environment (the terminal needs it); numbers, scanning
  // and time stamps stay in the classic locale.
  std::setlocale(LC_CTYPE, "");
  // A client that goes away mid-send must not end the program.
  signal(SIGPIPE, SIG_IGN);

  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "skyrelay: %s\n%s", error.c_str(), Usage().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("skyrelay %.2f\n", PROGRAM_VERSION);
    return 0;
  }
  SetHelloToken(options.hello_token);
  skylog::SetLogFileName(options.log);
  skylog::SetLogMaxSize(options.log_max_size);
  if (!simconnect::SelectLink(options.sim, &error)) {
    std::fprintf(stderr, "skyrelay: %s\n", error.c_str());
    return 2;
  }
  if (!options.sim_trace.empty() && !simconnect::SetTraceFile(options.sim_trace)) {
    std::fprintf(stderr, "skyrelay: cannot open the trace file %s\n", options.sim_trace.c_str());
    return 2;
  }
  theApp.m_settings.port = options.port;
  theApp.m_settings.max_clients = ClientLimit(options.max_clients);
  theApp.m_settings.web_port = options.web_port;
  theApp.m_settings.web_cert = options.web_cert;
  theApp.m_settings.web_key = options.web_key;

  SetDocumentSink(&PushTarget::Instance());
  SetClientEventRegistration(MapClientEvents);
  RegisterResources();
  const int code = ui::RunApplication(
      argv[0], options.headless ? ui::FrontEndChoice::kHeadless : ui::FrontEndChoice::kAuto);
  // Session and simulator threads run until the process ends; end it without running
  // destructors under them.
  std::fflush(nullptr);
  std::_Exit(code);
}
