// The PC's address as the main dialog shows it, for the user to type into the phone.
#ifndef SKYRELAY_NET_LOCAL_ADDRESS_H_
#define SKYRELAY_NET_LOCAL_ADDRESS_H_

#include <string>

/// The dotted text of the last IPv4 address the host name resolves to. Where that is a loopback
/// address (Debian maps the host name to 127.0.1.1), the last non-loopback IPv4 address of the
/// machine's interfaces instead; the empty text when there is none.
std::string GetLocalIpAddress();

#endif  // SKYRELAY_NET_LOCAL_ADDRESS_H_
