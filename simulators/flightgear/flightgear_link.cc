#include "simulators/flightgear/flightgear_link.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "log/write_log.h"
#include "platform/simconnect/library.h"
#include "simulators/select_link.h"

namespace flightgear {

namespace {

std::string Number(double v, const char* format = "%.6g") {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

constexpr int kConnectTimeoutMs = 3000;
constexpr int kMaxEngines = 12;
// A brake event's data that releases the brakes again.
constexpr DWORD kRelease = 0xFFFFFFFFu;
constexpr double kMinFieldOfView = 10, kMaxFieldOfView = 120;

}  // namespace

FlightGearLink::FlightGearLink(std::string host, int port,
                               const simulators::NetworkTimings& timings)
    : MappedLink("flightgear", "FlightGear", timings,
                 {Events(), &flightgear::TransponderEvent(), Variables(), UnitsFit}),
      host_(std::move(host)),
      port_(port) {}

FlightGearLink::~FlightGearLink() { Close(); }

bool FlightGearLink::ParseSetting(const std::string& setting, std::string* host, int* port) {
  const std::string prefix = "flightgear:";
  if (setting.rfind(prefix, 0) != 0) return false;
  return simulators::ParseHostPort(setting.substr(prefix.size()), 0, host, port);
}

bool FlightGearLink::Connect() {
  client_.timeout_ms = timings().answer_timeout_ms;
  if (!client_.Connect(host_, port_, kConnectTimeoutMs)) return false;

  // Learn the aircraft: its engines, its flap detents, and which controls it has.
  std::vector<std::string> engines;
  for (int n = 0; n < kMaxEngines; ++n)
    engines.push_back("/controls/engines/engine[" + std::to_string(n) + "]/throttle");
  std::vector<std::string> detents;
  for (int i = 0; i < 8; ++i) detents.push_back("/sim/flaps/setting[" + std::to_string(i) + "]");
  // Some aircraft (the c172p among them) drive their engines from this one and overwrite the
  // engines' own throttles each frame.
  engines.push_back("/controls/engines/current-engine/throttle");
  auto have_engines = client_.Get(engines);
  auto have_detents = client_.Get(detents);
  if (!have_engines || !have_detents) return false;
  engines_ = 0;
  while (engines_ < kMaxEngines && !(*have_engines)[engines_].empty()) ++engines_;
  engines_ = std::max(engines_, 1);
  current_engine_ = !have_engines->back().empty();
  for (const std::string& d : *have_detents) {
    if (d.empty()) break;
    flap_detents_.push_back(std::strtod(d.c_str(), nullptr));
  }
  // Which controls the aircraft has: one pipelined round trip for all of them, since FlightGear
  // answers once a frame and a frame may take a quarter of a second without a graphics card.
  std::vector<int> probed;
  for (std::size_t i = 0; i < Events().size(); ++i) {
    const Action a = Events()[i].action;
    if (a != Action::kRun && a != Action::kThrottle && a != Action::kThrottleSet)
      probed.push_back(static_cast<int>(i));
  }
  probed.push_back(TransponderEvent());
  std::vector<std::string> paths;
  for (int i : probed) {
    const EventMapping& e = EventAt(i);
    paths.push_back(std::string(e.property) + (e.action == Action::kNavSwap ? "/standby-mhz" : ""));
    paths.push_back(e.alternative != nullptr ? e.alternative : e.property);
  }
  auto found = client_.Get(paths);
  if (!found) return false;
  std::set<int> unsupported;
  for (std::size_t i = 0; i < probed.size(); ++i) {
    const EventMapping& e = EventAt(probed[i]);
    const bool primary = !(*found)[2 * i].empty(), alternative = !(*found)[2 * i + 1].empty();
    if (primary && (e.action != Action::kBrakes || alternative)) {
      targets_[probed[i]] = e.property;  // the brakes need both wheels' properties
    } else if (alternative && e.alternative != nullptr && e.action != Action::kBrakes) {
      targets_[probed[i]] = e.alternative;
    } else {
      unsupported.insert(probed[i]);
    }
  }
  SetUnsupported(std::move(unsupported));
  return !client_.failed() && !client_.closed();
}

void FlightGearLink::Disconnect() { client_.Disconnect(); }

void FlightGearLink::Carry(int event, DWORD data) {
  const EventMapping& e = EventAt(event);
  auto target = targets_.find(event);
  const std::string path =
      target != targets_.end() ? target->second : std::string(e.property ? e.property : "");
  switch (e.action) {
    case Action::kThrottle:
    case Action::kThrottleSet: {
      const double v = e.action == Action::kThrottle
                           ? e.value
                           : std::clamp(static_cast<std::int32_t>(data) / 16383.0, 0.0, 1.0);
      for (int n = 0; n < engines_; ++n) {
        client_.Set("/controls/engines/engine[" + std::to_string(n) + "]/throttle", Number(v));
      }
      if (current_engine_) client_.Set("/controls/engines/current-engine/throttle", Number(v));
      break;
    }
    case Action::kFlaps: {
      const int step = static_cast<int>(e.value);
      const auto& d = flap_detents_;
      const double v = d.empty()
                           ? step / 4.0
                           : d[std::min<std::size_t>(static_cast<std::size_t>(step), d.size() - 1)];
      client_.Set(path, Number(v));
      break;
    }
    case Action::kToggleBool: {
      auto now = client_.Get(path);
      if (now) client_.Set(path, *now == "true" || *now == "1" ? "false" : "true");
      break;
    }
    case Action::kToggleUnit: {
      auto now = client_.Get(path);
      if (now) client_.Set(path, std::strtod(now->c_str(), nullptr) > 0.5 ? "0" : "1");
      break;
    }
    case Action::kBrakes: {
      const bool release = data == kRelease;
      client_.Set(e.property, release ? "0" : "1");
      client_.Set(e.alternative, release ? "0" : "1");
      if (!release) CarryLater(e.value, event, kRelease);
      break;
    }
    case Action::kRun:
      client_.Run(e.property);
      break;
    case Action::kLook:
      client_.Set(path, Number(e.value));
      break;
    case Action::kZoom: {
      auto now = client_.Get(path);
      if (now) {
        const double fov = std::clamp(std::strtod(now->c_str(), nullptr) * e.value, kMinFieldOfView,
                                      kMaxFieldOfView);
        client_.Set(path, Number(fov));
      }
      break;
    }
    case Action::kAdf:
      client_.Set(path, Number(simconnect::DecodeBcd(data) / 10000.0, "%.4f"));
      break;
    case Action::kNavStandby:
      client_.Set(path, Number(simconnect::DecodeBcd(data) / 100.0, "%.2f"));
      break;
    case Action::kNavSwap: {
      auto values =
          client_.Get(std::vector<std::string>{path + "/selected-mhz", path + "/standby-mhz"});
      if (values) {
        client_.Set(path + "/selected-mhz", (*values)[1]);
        client_.Set(path + "/standby-mhz", (*values)[0]);
      }
      break;
    }
    case Action::kTransponder:
      client_.Set(path, std::to_string(simconnect::DecodeBcd(data)));
      break;
    case Action::kAxis: {
      const double v = std::clamp(static_cast<std::int32_t>(data) / 16384.0, -1.0, 1.0) * e.value;
      client_.Set(path, Number(v, "%.5f"));
      break;
    }
    case Action::kSetFlag:
      client_.Set(e.property, data != 0 ? "true" : "false");
      if (e.alternative != nullptr) client_.Set(e.alternative, data != 0 ? "true" : "false");
      break;
  }
}

bool FlightGearLink::CanWrite(int variable) const {
  return FindWrite(VariableAt(variable).name) != nullptr;
}

void FlightGearLink::Write(const std::vector<Written>& values) {
  std::vector<const WriteMapping*> targets;
  targets.reserve(values.size());
  for (const Written& w : values) targets.push_back(FindWrite(VariableAt(w.variable).name));
  // FlightGear's own sources of the values are turned off once a record, before its values.
  std::vector<const char*> own_sources;
  for (const WriteMapping* target : targets) {
    if (target == nullptr || target->own_source == nullptr) continue;
    if (std::find(own_sources.begin(), own_sources.end(), target->own_source) != own_sources.end())
      continue;
    own_sources.push_back(target->own_source);
    client_.Set(target->own_source, "false");
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Written& w = values[i];
    const std::optional<double> value = ToProperty(VariableAt(w.variable), w.value, w.units);
    if (targets[i] == nullptr || !value) continue;
    for (const char* property : targets[i]->properties) {
      if (property == nullptr) break;
      client_.Set(property, Number(*value, "%.10g"));
    }
  }
}

bool FlightGearLink::Fetch(const std::vector<int>& variables) {
  // Each variable reads its property and, where the mapping has one, the alternative for
  // aircraft that lack the property, all in one pipelined round trip.
  std::vector<int> wanted(variables);
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  std::vector<std::string> paths;
  std::vector<std::size_t> alternatives;  // where each variable's alternative was asked, or 0
  for (int i : wanted) {
    const VariableMapping& v = VariableAt(i);
    paths.push_back(v.property);
    alternatives.push_back(v.alternative ? paths.size() : 0);
    if (v.alternative) paths.push_back(v.alternative);
  }
  fetched_.clear();
  if (paths.empty()) return true;
  auto values = client_.Get(paths);
  if (!values) return false;
  for (std::size_t k = 0, at = 0; k < wanted.size(); ++k) {
    const std::string& own = (*values)[at];
    fetched_[wanted[k]] = own.empty() && alternatives[k] ? (*values)[alternatives[k]] : own;
    at += alternatives[k] ? 2 : 1;
  }
  return true;
}

simconnect::Value FlightGearLink::Read(int variable, const std::string& units) {
  const VariableMapping& v = VariableAt(variable);
  const std::string& text = fetched_[variable];
  if (v.conversion == Conversion::kText) return text;
  return Convert(v, text, units).value_or(0.0);
}

FlightGearLink::Ending FlightGearLink::Check() {
  client_.Poll();
  if (client_.closed()) return Ending::kQuit;
  if (client_.failed()) {
    WriteLog("Lost FlightGear at %s:%d: %s", host_.c_str(), port_, client_.why().c_str());
    return Ending::kFailed;
  }
  return Ending::kNone;
}

}  // namespace flightgear
