// Windows console attachment and timer resolution, compiled only on Windows.
#include "platform.h"

#include <cstdio>

#include <windows.h>

// Leaves an existing usable stdout alone; only when there is none does it attach to the parent
// process's console and reopen stdout and stderr onto it.
void attachParentConsole()
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    bool usable = out != nullptr && out != INVALID_HANDLE_VALUE;
    if (usable) {
        const DWORD type = GetFileType(out);
        // A disk file, a character device or a pipe counts as usable, so redirected output stays
        // where it was sent.
        usable = type == FILE_TYPE_DISK || type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
    }
    if (usable)
        return;
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        FILE *stream = nullptr;
        freopen_s(&stream, "CONOUT$", "w", stdout);
        freopen_s(&stream, "CONOUT$", "w", stderr);
    }
}

void requestFineTimerResolution(bool on)
{
    using TimeFn = UINT(WINAPI *)(UINT);
    // Loaded once per process and never freed; if the library is missing, both requests do
    // nothing.
    static const HMODULE winmm = LoadLibraryW(L"winmm.dll");
    if (!winmm)
        return;
    const auto fn = reinterpret_cast<TimeFn>(
        GetProcAddress(winmm, on ? "timeBeginPeriod" : "timeEndPeriod"));
    if (fn)
        fn(1);
}
