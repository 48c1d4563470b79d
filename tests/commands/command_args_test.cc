#include "commands/command_args.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The scan patterns themselves: what every command line must read the same as.
int ScanWithPatterns(const char* line, char (&word)[kWordBufferSize], float* numbers, int count) {
  word[0] = '\0';
  int used = 0;
  if (std::sscanf(line, "%31s%n", word, &used) != 1) return 0;
  const char* p = line + used;
  while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != '\v' &&
         *p != '\f') {
    ++p;
  }
  int read = 0;
  while (read < count) {
    int n = 0;
    if (std::sscanf(p, "%f%n", &numbers[read], &n) != 1) break;
    p += n;
    ++read;
  }
  return read;
}

// The plain decimal numbers that clients send are read without the scan machinery: every shape
// of number, and what may follow it, must give the word, the count and the very bits of each
// number that the patterns give.
TEST(CommandArgsTest, ReadsWhatTheScanPatternsRead) {
  const char* const lines[] = {
      "a_ping 12.34 -5.67 0",
      "a_ping 50 -25 100",
      "  a_ping\t1\t2\t3  ",
      "a_ping +1 -0 .5",
      "a_ping 5. -.25 +.75",
      "a_ping 0000012 1.000000059604644775390625 16777217",
      "a_ping 340282356779733661637539395458142568448 1e-50 -1e39",
      "a_ping 1e3 2E-2 0x1p4",
      "a_ping 1e 2 3",
      "a_ping 1e+ 2 3",
      "a_ping 1e+5x 2",
      "a_ping inf -INFINITY nan",
      "a_ping nan(123) 1 2",
      "a_ping 1.2.3 4",
      "a_ping 12abc 3",
      "a_ping . 1",
      "a_ping - 1",
      "a_ping -+1 2",
      "a_ping 1-2 3",
      "a_ping 1,5 2",
      "a_ping",
      "",
      "   ",
      "a_ping_with_a_word_longer_than_its_field_7 8 9",
      "a_ping_with_a_word_longer_than_its_field 8 9",
      "throttle_ 0.5",
      "a_ping 1\r",
      "a_ping 1\v2\f3",
  };
  for (const char* line : lines) {
    char word[kWordBufferSize], expected_word[kWordBufferSize];
    float numbers[3] = {-7, -7, -7}, expected[3] = {-7, -7, -7};
    const int read = ScanCommandArgs(line, word, numbers, 3);
    const int expected_read = ScanWithPatterns(line, expected_word, expected, 3);
    EXPECT_EQ(read, expected_read) << line;
    EXPECT_STREQ(word, expected_word) << line;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(std::memcmp(&numbers[i], &expected[i], sizeof(float)), 0)
          << line << ": number " << i << " is " << numbers[i] << ", the patterns read "
          << expected[i];
    }
  }
}

}  // namespace
