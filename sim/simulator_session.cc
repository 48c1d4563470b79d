#include "sim/simulator_session.h"

#include <cstdio>
#include <cstdlib>

#include "app/version.h"
#include "commands/event_table.h"
#include "log/write_log.h"
#include "platform/threads.h"
#include "platform/ui/message_box.h"
#include "sim/data_handling.h"
#include "sim/sim_globals.h"

namespace {

struct DatumSpec {
  const char* name;
  const char* units;
  SIMCONNECT_DATATYPE type;
};

constexpr DatumSpec kAircraftData[] = {
    {"ATC ID", nullptr, SIMCONNECT_DATATYPE_STRINGV},
    {"ATC TYPE", nullptr, SIMCONNECT_DATATYPE_STRINGV},
    {"TITLE", nullptr, SIMCONNECT_DATATYPE_STRINGV},
};

// The order is the record's: data handling reads the values back in it.
constexpr DatumSpec kPositionData[] = {
    {"Plane Latitude", "degrees", SIMCONNECT_DATATYPE_FLOAT64},
    {"Plane Longitude", "degrees", SIMCONNECT_DATATYPE_FLOAT64},
    {"PLANE ALTITUDE", "feet", SIMCONNECT_DATATYPE_FLOAT64},
    {"SIM ON GROUND", "bool", SIMCONNECT_DATATYPE_INT32},
    {"ZULU TIME", "seconds", SIMCONNECT_DATATYPE_INT32},
    {"GENERAL ENG RPM:1", "Rpm", SIMCONNECT_DATATYPE_INT32},
    {"Plane Heading degrees magnetic", "degrees", SIMCONNECT_DATATYPE_INT32},
    {"AIRSPEED INDICATED", "Knots", SIMCONNECT_DATATYPE_INT32},
    {"PLANE BANK DEGREES", "Radians", SIMCONNECT_DATATYPE_FLOAT64},
};

template <std::size_t N>
void AddDefinition(HANDLE h, DataDefinition id, const DatumSpec (&data)[N]) {
  for (const DatumSpec& d : data) {
    SimConnect_AddToDataDefinition(h, id, d.name, d.units, d.type, 0.0f, SIMCONNECT_UNUSED);
  }
}

}  // namespace

void AddDataDefinitions(HANDLE h) {
  AddDefinition(h, DEFINITION_AIRCRAFT, kAircraftData);
  AddDefinition(h, DEFINITION_POSITION, kPositionData);
}

unsigned long SimulatorThread(void* /*parameter*/) {
  // Detaching from the console has no counterpart here: the terminal is the dialog's own screen.
  WriteLog("Starting skyrelay version %.2f", PROGRAM_VERSION);
  SimulatorSession();
  return 0;
}

void SimulatorSession() {
  char name[100];
  std::snprintf(name, sizeof name, "skyrelay v%.2f", PROGRAM_VERSION);
  HANDLE h = nullptr;
  const HRESULT hr = SimConnect_Open(&h, name, nullptr, 0, nullptr, 0);
  if (hr < 0) {
    WriteLog("Couldn't connect to simulator.");
    AfxMessageBox("Couldn't connect to simulator. Exiting...");
    std::exit(1);
  }
  g_hSimConnect = h;
  WriteLog("SimConnect_Open connected");

  AddDataDefinitions(h);
  MapClientEvents();

  HRESULT status = 0;
  while (status == 0 && g_simQuit == 0) {
    status = SimConnect_CallDispatch(h, SimDispatchProc, nullptr);
    platform::Sleep(1);
  }
  if (status == 0) {
    SimConnect_Close(h);
  } else {
    WriteLog("Fail code from CallDispatch");
  }
  WriteLog("Ending loop checking for messages");
}
