// The client session: serves one client connection from accept to close on a thread of its own.
// It admits the client by its hello token, hands later lines to the command handlers, records
// every line in the log and the data window, and answers "quit".
#ifndef SKYRELAY_NET_CLIENT_SESSION_H_
#define SKYRELAY_NET_CLIENT_SESSION_H_

#include <cstddef>
#include <string>

#include "net/wire_protocol.h"

enum SessionState : int {
  SESSION_CLOSING = -1,
  SESSION_AWAITING_HELLO = 0,
  SESSION_AUTHENTICATED = 1,
};

/// Length of the hello token.
constexpr std::size_t kHelloTokenLength = 14;
/// The hello token a client's first line must begin with; set before any session starts.
extern char g_helloToken[kHelloTokenLength + 1];

/// Makes `token` the hello token. False unless it is 14 printable single-byte characters.
bool SetHelloToken(const std::string& token);

/// What a session needs of the main dialog. Every method may be called from session threads.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  /// The listening socket to accept from.
  virtual int ListenSocket() = 0;
  /// Called once the session's accept has returned, with its result.
  virtual void AcceptReturned() {}
  /// Appends one entry to the data window's text and marks it for refresh.
  virtual void AppendData(const std::wstring& entry) = 0;
};

/// Acts on one received line (already cut) in `state` and returns the next state. The session's
/// socket is `fd`. When the next state is SESSION_CLOSING, `rbuf` holds the quit reply.
int ActOnLine(int state, char (&rbuf)[kLineBufferSize + 1], int fd);

/// Serves the connection waiting on the host's listening socket, until it ends.
void ClientSession(SessionHost* dialog);

/// The line as the log and the data window show it: every occurrence of the hello token masked
/// with asterisks, since the token is a credential.
std::string MaskHelloToken(const char* line);

#endif  // SKYRELAY_NET_CLIENT_SESSION_H_
