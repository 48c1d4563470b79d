#include "commands/command_args.h"

#include <cctype>
#include <cstdio>

int ScanCommandArgs(const char* line, char (&word)[kWordBufferSize], float* numbers, int count) {
  word[0] = '\0';
  int used = 0;
  if (std::sscanf(line, "%31s%n", word, &used) != 1) return 0;
  const char* p = line + used;
  // A word longer than its field: the rest of it is not a number.
  while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) ++p;
  int read = 0;
  while (read < count) {
    int n = 0;
    if (std::sscanf(p, "%f%n", &numbers[read], &n) != 1) break;
    p += n;
    ++read;
  }
  return read;
}
