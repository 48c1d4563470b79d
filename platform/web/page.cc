// The phone page: the bytes that embed_file.cmake generated from page/index.html at build time.
// Read-only data; any thread.
#include "platform/web/page.h"

#include <cstddef>

namespace web {

// Defined in the generated page_data.cc.
extern const unsigned char kPageData[];
extern const std::size_t kPageSize;

std::string_view PageHtml() {
  return std::string_view(reinterpret_cast<const char*>(kPageData), kPageSize);
}

}  // namespace web
