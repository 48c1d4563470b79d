// skyrelay's entry point: reads the settings, then runs the application until its dialog ends.
#include <signal.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "app/options.h"
#include "app/resources.h"
#include "app/socket_test_server_app.h"
#include "app/version.h"
#include "net/client_session.h"
#include "platform/simconnect/library.h"
#include "platform/ui/winapp.h"

CSocketTestServerApp theApp;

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
  if (!simconnect::SelectLink(options.sim, &error)) {
    std::fprintf(stderr, "skyrelay: %s\n", error.c_str());
    return 2;
  }
  if (!options.sim_trace.empty() && !simconnect::SetTraceFile(options.sim_trace)) {
    std::fprintf(stderr, "skyrelay: cannot open the trace file %s\n", options.sim_trace.c_str());
    return 2;
  }

  RegisterResources();
  const int code = ui::RunApplication(
      argv[0], options.headless ? ui::FrontEndChoice::kHeadless : ui::FrontEndChoice::kAuto);
  // Session and simulator threads run until the process ends; end it without running
  // destructors under them.
  std::fflush(nullptr);
  std::_Exit(code);
}
