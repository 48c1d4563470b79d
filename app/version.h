// The program's version, printed with "%.2f" as 2.70 in the simulator client name, the start-up
// log line, the aircraft document and the quit reply.
#ifndef SKYRELAY_APP_VERSION_H_
#define SKYRELAY_APP_VERSION_H_

constexpr double PROGRAM_VERSION = 2.7;

#endif  // SKYRELAY_APP_VERSION_H_
