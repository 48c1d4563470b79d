// SIGINT and SIGTERM end every open dialog with IDCANCEL, as the close box would.
#ifndef SKYRELAY_PLATFORM_UI_SIGNALS_H_
#define SKYRELAY_PLATFORM_UI_SIGNALS_H_

namespace ui {

/// Installs the handlers; the headless front end waits on `WakeFd` for them.
void InstallCancelSignals();
/// A descriptor that becomes readable when a cancel signal arrived; -1 before installation.
int WakeFd();

}  // namespace ui

#endif  // SKYRELAY_PLATFORM_UI_SIGNALS_H_
