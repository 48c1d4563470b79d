// The data requests on the user aircraft and the dispatch handler that turns the simulator's
// answers into documents for the client. The requests run on session threads; the handler and
// the clock tracking run on the simulator thread only.
#ifndef SKYRELAY_SIM_DATA_HANDLING_H_
#define SKYRELAY_SIM_DATA_HANDLING_H_

#include <cstdint>
#include <functional>

#include "platform/simconnect/simconnect.h"

enum DataDefinition : DWORD { DEFINITION_POSITION = 0, DEFINITION_AIRCRAFT = 5 };
enum DataRequest : DWORD { REQUEST_POSITION = 0, REQUEST_AIRCRAFT = 0x400001 };

/// Where finished documents go: implemented by the client link, which knows the connection.
class DocumentSink {
 public:
  virtual ~DocumentSink() = default;
  /// Sends one document whole; called on the simulator thread. Failures are not reported.
  virtual void SendDocument(const char* data, int length) = 0;
};

/// Makes `sink` (which lives until the process ends) the receiver of the documents.
void SetDocumentSink(DocumentSink* sink);

/// Seconds that, added to the PC clock, give the simulator's zulu time of day.
extern double g_simClockOffset;

/// Asks once for the aircraft's identity.
void RequestAircraftInfo();
/// Asks for the position record every sixth second, for as long as the connection lives.
void RequestPositionStream();
/// The dispatch handler: the quit notice and the records of the two requests.
void SimDispatchProc(SIMCONNECT_RECV* pData, DWORD cbData, void* pContext);
/// Moves g_simClockOffset when the simulator's time has drifted more than 4 s from it.
void TrackSimClock(std::int32_t zuluSeconds);

/// The PC clock in seconds since 1970 with milliseconds; tests replace it (empty restores it).
void SetPcClock(std::function<double()> clock);

#endif  // SKYRELAY_SIM_DATA_HANDLING_H_
