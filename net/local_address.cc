#include "net/local_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

bool IsLoopback(const in_addr& a) { return (ntohl(a.s_addr) >> 24) == 127; }

std::string Dotted(const in_addr& a) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace

std::string GetLocalIpAddress() {
  char Name[255] = "";
  in_addr last{};
  bool found = false;
  if (gethostname(Name, 255) == 0) {
    Name[254] = '\0';
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(Name, nullptr, &hints, &list) == 0) {
      for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        last = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr;
        found = true;
      }
      freeaddrinfo(list);
    }
  }
  if (found && !IsLoopback(last)) return Dotted(last);

  // The resolver gave only loopback: take an address a phone on the network can reach.
  found = false;
  ifaddrs* ifs = nullptr;
  if (getifaddrs(&ifs) == 0) {
    for (ifaddrs* i = ifs; i != nullptr; i = i->ifa_next) {
      if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
      if (!(i->ifa_flags & IFF_UP)) continue;
      const in_addr a = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
      if (IsLoopback(a)) continue;
      last = a;
      found = true;
    }
    freeifaddrs(ifs);
  }
  return found ? Dotted(last) : std::string();
}
