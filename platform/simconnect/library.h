// Settings of the simulator client library: which link SimConnect_Open uses, and the trace file.
// Set them on the UI thread before the simulator thread starts; tests may set them between cases.
#ifndef SKYRELAY_PLATFORM_SIMCONNECT_LIBRARY_H_
#define SKYRELAY_PLATFORM_SIMCONNECT_LIBRARY_H_

#include <functional>
#include <memory>
#include <string>

#include "platform/simconnect/link.h"

namespace simconnect {

using LinkFactory = std::function<std::unique_ptr<SimLink>()>;

/// Chooses the link from a setting: "builtin" or "flightgear:HOST:PORT".
/// False, with a reason in `error`, for anything else.
bool SelectLink(const std::string& setting, std::string* error);
/// Replaces the link chosen by SelectLink (tests and benchmarks); an empty factory restores it.
void SetLinkFactory(LinkFactory factory);
/// A new link of the current choice; null when none can be made.
std::unique_ptr<SimLink> CreateLink();

/// Appends a line per call to `path` from now on; an empty path stops tracing.
/// False when the file cannot be opened.
bool SetTraceFile(const std::string& path);

}  // namespace simconnect

#endif  // SKYRELAY_PLATFORM_SIMCONNECT_LIBRARY_H_
