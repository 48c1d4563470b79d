// The client's command words: for each, the bytes of it that select it, the handler that acts on
// the line, and what the line means to the session beyond that (how it leaves the control axes).
// One row per word; the session looks words up here and knows none by name.
// Constant data; the lookup is pure and runs on any thread, the handlers on the line's thread.
#ifndef SKYRELAY_COMMANDS_COMMAND_TABLE_H_
#define SKYRELAY_COMMANDS_COMMAND_TABLE_H_

#include <cstddef>
#include <span>

#include "commands/tilt_control.h"

/// One client word: a line whose first `bytes` bytes equal those of `word` selects it.
struct ClientCommand {
  const char* word;
  std::size_t bytes;
  /// Acts on the whole line (NUL-terminated, command word included, without its line end).
  void (*handle)(const char* line);
  /// How the line leaves the axes the client steers; null for a word that does not touch them.
  AxesHeld (*axes)(const char* line);
};

/// Every word of a paired session, in the order they are tested.
std::span<const ClientCommand> ClientCommands();

/// The first word that `line` begins with, or null when none.
const ClientCommand* FindClientCommand(const char* line);

#endif  // SKYRELAY_COMMANDS_COMMAND_TABLE_H_
