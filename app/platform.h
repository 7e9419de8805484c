#pragma once

#include <QtGlobal>

// Services that only a Windows build needs. Elsewhere a windowed program already writes to the
// console it was started from (or to the redirected stream), and timers already resolve 1 ms.
#ifdef Q_OS_WIN
// Attaches the parent's console when standard output goes nowhere, so help, version and list
// output reach the console the program was started from.
void attachParentConsole();
// Asks for (or releases) a 1 ms system timer resolution.
void requestFineTimerResolution(bool on);
#else
inline void attachParentConsole() {}
inline void requestFineTimerResolution(bool) {}
#endif

// Without a display to connect to (and no platform chosen by the user), runs on the offscreen
// platform so that console use (help, version, list, command-line errors) still answers.
// Returns true when it did; the caller then must not expect a visible window.
bool useOffscreenPlatformWithoutDisplay();

// Where the user has not chosen a time zone (TZ unset), names the system's zone file in TZ, so
// that the C library reads it once instead of checking it on every local-time conversion (two
// file-status calls each: Qt's SerialBus plugins stamp every frame with the local time). A zone
// changed while the program runs is then seen at its next start. Returns true when it set TZ.
// Call before any thread starts.
bool pinLocalTimeZone();
