// The phone page that the web server serves at `/`, built into the binary from
// platform/web/page/index.html. Read-only data; any thread.
#ifndef SKYRELAY_PLATFORM_WEB_PAGE_H_
#define SKYRELAY_PLATFORM_WEB_PAGE_H_

#include <string_view>

namespace web {

/// The page's bytes (UTF-8 HTML), valid for the life of the process.
std::string_view PageHtml();

}  // namespace web

#endif  // SKYRELAY_PLATFORM_WEB_PAGE_H_
