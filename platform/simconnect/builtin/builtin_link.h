// The built-in simulator as a link of the simulator client library: the flight model runs on the
// link's own thread at 60 Hz in real time, carries out the events it receives and serves data
// requests from its state. Tests may run it without its thread and advance time by hand.
// All methods are thread-safe.
#ifndef SKYRELAY_PLATFORM_SIMCONNECT_BUILTIN_BUILTIN_LINK_H_
#define SKYRELAY_PLATFORM_SIMCONNECT_BUILTIN_BUILTIN_LINK_H_

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/simconnect/builtin/flight_model.h"
#include "platform/simconnect/link.h"
#include "platform/simconnect/records.h"
#include "platform/simconnect/request_scheduler.h"

namespace builtin {

class BuiltinLink : public simconnect::SimLink {
 public:
  struct Options {
    /// False: no thread; time moves only through Advance.
    bool run_thread = true;
    /// The wall clock in seconds since 1970 (UTC); the system clock when empty.
    std::function<double()> clock;
    double frame_hz = 60.0;
  };

  BuiltinLink();
  explicit BuiltinLink(Options options);
  ~BuiltinLink() override;
  BuiltinLink(const BuiltinLink&) = delete;
  BuiltinLink& operator=(const BuiltinLink&) = delete;

  /// Moves the simulation `seconds` ahead in frames, serving the requests that fall due. The
  /// clock given in Options must move with it (tests step both).
  void Advance(double seconds);
  AircraftState State() const;
  void SetState(const AircraftState& state);

  bool Open(const std::string& client_name, simconnect::Inbox* inbox) override;
  void Close() override;

  HRESULT AddToDataDefinition(DWORD define_id, const std::string& datum_name,
                              const std::string& units_name, SIMCONNECT_DATATYPE type,
                              float epsilon, DWORD datum_id) override;
  HRESULT MapClientEventToSimEvent(DWORD event_id, const std::string& event_name) override;
  HRESULT TransmitClientEvent(DWORD object_id, DWORD event_id, DWORD data, DWORD group_id,
                              DWORD flags) override;
  HRESULT AddClientEventToNotificationGroup(DWORD group_id, DWORD event_id, BOOL maskable) override;
  HRESULT SetNotificationGroupPriority(DWORD group_id, DWORD priority) override;
  HRESULT SetInputGroupState(DWORD group_id, DWORD state) override;
  HRESULT ClearNotificationGroup(DWORD group_id) override;
  HRESULT RequestDataOnSimObject(DWORD request_id, DWORD define_id, DWORD object_id,
                                 SIMCONNECT_PERIOD period, DWORD flags, DWORD origin,
                                 DWORD interval, DWORD limit) override;

 private:
  double Now() const;
  void Run();
  // Both with mu_ held.
  void Frame(double now, double dt);
  void ServeDue(double now);
  void PostException(SIMCONNECT_EXCEPTION exception, DWORD index);

  Options options_;
  simconnect::Inbox* inbox_ = nullptr;
  simconnect::DataDefinitions definitions_;

  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  AircraftState state_;
  std::map<DWORD, std::string> mapped_events_;
  std::map<DWORD, std::vector<DWORD>> groups_;
  simconnect::RequestScheduler requests_;
  DWORD send_id_ = 0;
  std::thread thread_;
};

}  // namespace builtin

#endif  // SKYRELAY_PLATFORM_SIMCONNECT_BUILTIN_BUILTIN_LINK_H_
