#include "commands/command_args.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Reads one number as "%f%n" does from `p`: true with the number and the bytes taken (white
// space before it included). Plain decimal text ("12", "-3.25", ".5") followed by white space or
// the end, the whole of what clients send, is read without the scan machinery, with the same
// conversion and the same count; anything else (exponents, hexadecimal, inf, nan, text glued to
// the number) goes to the scan itself.
bool ScanNumber(const char* p, float* number, int* taken) {
  const char* start = p;
  while (IsSpace(*start)) ++start;
  const char* end = start;
  while (*end != '\0' && !IsSpace(*end)) ++end;
  if (end > start && std::strspn(start, "0123456789.+-") >= static_cast<std::size_t>(end - start)) {
    char* converted = nullptr;
    const float value = std::strtof(start, &converted);
    if (converted == end) {
      *number = value;
      *taken = static_cast<int>(end - p);
      return true;
    }
  }
  int n = 0;
  if (std::sscanf(p, "%f%n", number, &n) != 1) return false;
  *taken = n;
  return true;
}

}  // namespace

int ScanCommandArgs(const char* line, char (&word)[kWordBufferSize], float* numbers, int count) {
  // The word as "%31s" reads it: white space skipped, then at most 31 bytes up to white space.
  word[0] = '\0';
  const char* p = line;
  while (IsSpace(*p)) ++p;
  if (*p == '\0') return 0;
  std::size_t length = 0;
  while (*p != '\0' && !IsSpace(*p) && length < kWordBufferSize - 1) word[length++] = *p++;
  word[length] = '\0';
  // A word longer than its field: the rest of it is not a number.
  while (*p != '\0' && !IsSpace(*p)) ++p;
  int read = 0;
  while (read < count) {
    int n = 0;
    if (!ScanNumber(p, &numbers[read], &n)) break;
    p += n;
    ++read;
  }
  return read;
}
