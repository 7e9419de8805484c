// Thread priority on Windows, compiled only there.
#include "threadpriority.h"

#include <windows.h>

bool raiseCurrentThreadPriority()
{
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0;
}
