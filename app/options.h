// The command line: the settings of this build.
#ifndef SKYRELAY_APP_OPTIONS_H_
#define SKYRELAY_APP_OPTIONS_H_

#include <string>

struct Options {
  bool headless = false;
  std::string hello_token = "QRZpairing_req";
  std::string sim = "builtin";
  std::string sim_trace;
  bool help = false;
  bool version = false;
};

/// Reads the options; false, with a message in `error`, for anything it does not take.
bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error);

/// The text of --help.
std::string Usage();

#endif  // SKYRELAY_APP_OPTIONS_H_
