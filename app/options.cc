#include "app/options.h"

#include <cstring>

#include "net/client_session.h"

std::string Usage() {
  return "usage: skyrelay [--headless] [--hello-token TOKEN] [--sim builtin|flightgear:HOST:PORT]\n"
         "                [--sim-trace FILE] [--help] [--version]\n"
         "\n"
         "Lets a phone fly a flight simulator: clients connect on TCP port 62666.\n"
         "\n"
         "  --headless           no screen: print the address and received lines to standard "
         "output\n"
         "  --hello-token TOKEN  the pairing token clients must send first: exactly 14 printable\n"
         "                       single-byte characters (default QRZpairing_req)\n"
         "  --sim LINK           the simulator: builtin (default), or flightgear:HOST:PORT\n"
         "  --sim-trace FILE     append one line per simulator call to FILE\n"
         "  --help, --version    this text; the version\n"
         "\n"
         "The log is skyrelay.log in the current folder.\n";
}

bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* out) {
      const std::size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        *out = arg.substr(eq + 1);
        return true;
      }
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    const std::string name = arg.substr(0, arg.find('='));
    if (name == "--headless" && name == arg) {
      options->headless = true;
    } else if (name == "--help" && name == arg) {
      options->help = true;
    } else if (name == "--version" && name == arg) {
      options->version = true;
    } else if (name == "--hello-token") {
      if (!value(&options->hello_token)) return false;
      if (options->hello_token.size() != kHelloTokenLength) {
        *error = "the hello token must be exactly 14 characters";
        return false;
      }
      for (unsigned char c : options->hello_token) {
        if (c < 0x20 || c >= 0x7F) {
          *error = "the hello token must be printable single-byte characters";
          return false;
        }
      }
    } else if (name == "--sim") {
      if (!value(&options->sim)) return false;
    } else if (name == "--sim-trace") {
      if (!value(&options->sim_trace)) return false;
      if (options->sim_trace.empty()) {
        *error = "--sim-trace needs a file name";
        return false;
      }
    } else {
      *error = "unknown option '" + arg + "'";
      return false;
    }
  }
  return true;
}
