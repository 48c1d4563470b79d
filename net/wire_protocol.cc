#include "net/wire_protocol.h"

#include <cstdio>

#include "skyrelay_version.h"

int FormatQuitReply(char (&buf)[kDocumentBufferSize]) {
  const int n = std::snprintf(
      buf, sizeof buf,
      "<?xml version=\"%.2f\" encoding=\"UTF-8\"?><skyrelay><info>quit_res</info></skyrelay>\r\n",
      PROGRAM_VERSION);
  return n < 0 ? 0 : n;
}
