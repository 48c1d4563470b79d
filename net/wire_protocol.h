// What travels on the client connection, apart from the pushed documents: received bytes cut
// into lines, and the quit reply. Pure functions; any thread.
#ifndef SKYRELAY_NET_WIRE_PROTOCOL_H_
#define SKYRELAY_NET_WIRE_PROTOCOL_H_

#include <cstddef>
#include <string_view>

#include "sim/documents.h"

/// Data bytes of one receive; a line is never longer.
constexpr std::size_t kLineBufferSize = 1024;

/// One line of a receive.
struct ReceivedLine {
  std::string_view text;  // without its line end
  std::size_t bytes;      // bytes of the receive it took, line end included
  bool ended;             // it had a line end (CR LF or LF)
};

/// Cuts one receive at its line ends, CR LF or a lone LF, and calls `on_line(ReceivedLine)` for
/// every line in order. A final piece without a line end is a line too; a receive of only line
/// ends gives empty lines.
template <typename OnLine>
void SplitReceivedLines(std::string_view received, OnLine&& on_line) {
  std::size_t start = 0;
  while (start < received.size()) {
    const std::size_t lf = received.find('\n', start);
    if (lf == std::string_view::npos) {
      on_line(ReceivedLine{received.substr(start), received.size() - start, false});
      return;
    }
    std::size_t end = lf;
    if (end > start && received[end - 1] == '\r') --end;
    on_line(ReceivedLine{received.substr(start, end - start), lf + 1 - start, true});
    start = lf + 1;
  }
}

/// The quit reply with one CR LF; the session adds the second. Returns its length.
int FormatQuitReply(char (&buf)[kDocumentBufferSize]);

#endif  // SKYRELAY_NET_WIRE_PROTOCOL_H_
