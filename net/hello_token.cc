#include "net/hello_token.h"

#include <cstdio>
#include <cstring>

char g_helloToken[kHelloTokenLength + 1] = "QRZpairing_req";

bool IsValidHelloToken(std::string_view token) {
  if (token.size() != kHelloTokenLength) return false;
  for (unsigned char c : token) {
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

bool SetHelloToken(std::string_view token) {
  if (!IsValidHelloToken(token)) return false;
  std::memcpy(g_helloToken, token.data(), kHelloTokenLength);
  g_helloToken[kHelloTokenLength] = '\0';
  return true;
}

void AppendEscaped(std::string_view text, std::string* out) {
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7F) {
      *out += static_cast<char>(c);
      continue;
    }
    switch (c) {
      case '\r':
        *out += "\\r";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\t':
        *out += "\\t";
        break;
      default: {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        *out += hex;
      }
    }
  }
}

std::string_view ShownText::Show(std::string_view line, bool ended) {
  const std::string_view token(g_helloToken, kHelloTokenLength);
  std::string& text = masked_;
  text.assign(line);
  // The rest of a token whose start ended the previous piece.
  if (carried_ > 0) {
    const std::string_view rest = token.substr(carried_);
    const std::size_t n = std::min(rest.size(), text.size());
    if (text.compare(0, n, rest, 0, n) == 0) text.replace(0, n, n, '*');
    carried_ = 0;
  }
  for (std::size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + kHelloTokenLength)) {
    text.replace(at, kHelloTokenLength, kHelloTokenLength, '*');
  }
  // A piece that stops inside the token: mask the start it ends with.
  if (!ended) {
    for (std::size_t k = std::min(text.size(), kHelloTokenLength - 1); k > 0; --k) {
      if (text.compare(text.size() - k, k, token, 0, k) == 0) {
        text.replace(text.size() - k, k, k, '*');
        carried_ = k;
        break;
      }
    }
  }
  shown_.clear();
  AppendEscaped(text, &shown_);
  return shown_;
}
