// Handlers of the simple commands: each recognises its sub-command at the start of the line and
// sends one simulator event that carries no value. They run on the session thread of the line.
#ifndef SKYRELAY_COMMANDS_SIMPLE_COMMANDS_H_
#define SKYRELAY_COMMANDS_SIMPLE_COMMANDS_H_

void HandleCaptureScreenshot();
void HandlePause();
void HandleGear();
/// Each takes the whole received line, command word included, without its CR LF.
void HandleView(const char* line);
void HandleBrakes(const char* line);
void HandleZoom(const char* line);
void HandleFlaps(const char* line);
void HandleSpoilers(const char* line);
void HandleThrottle(const char* line);
void HandleLights(const char* line);

#endif  // SKYRELAY_COMMANDS_SIMPLE_COMMANDS_H_
