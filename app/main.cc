// skyrelay's entry point.
#include <cstdio>
#include <cstring>

#include "app/version.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("skyrelay %.2f\n", PROGRAM_VERSION);
    return 0;
  }
  std::fprintf(stderr, "skyrelay %.2f: the application is not built yet.\n", PROGRAM_VERSION);
  return 1;
}
