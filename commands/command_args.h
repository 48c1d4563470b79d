// Reading a command line's word and numbers, as the scan patterns "%s %f" and "%s %f %f %f" do,
// but with the word bounded by its 32-byte field.
#ifndef SKYRELAY_COMMANDS_COMMAND_ARGS_H_
#define SKYRELAY_COMMANDS_COMMAND_ARGS_H_

#include <cstddef>

/// Size of the text field that receives a command word or a number's text.
constexpr std::size_t kWordBufferSize = 32;

/// Reads the first word of `line` into `word` (at most 31 characters; a longer word is cut there
/// and the rest of it skipped), then up to `count` numbers, each as "%f" reads one after any white
/// space. Reading stops at the first missing or unreadable number; it and those after it are left
/// as they were. Returns how many numbers were read.
int ScanCommandArgs(const char* line, char (&word)[kWordBufferSize], float* numbers, int count);

#endif  // SKYRELAY_COMMANDS_COMMAND_ARGS_H_
