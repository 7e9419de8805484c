#pragma once

// Clocks the PCAN tests move by hand: the Backend's wall and monotonic sources (frame time
// stamps).

#include <QtGlobal>

#include <atomic>

namespace pcantest {

inline std::atomic<qint64> backendWallMs { 1700000000000 };
inline std::atomic<qint64> backendMonotonicNs { 5000000000 };

inline qint64 readBackendWall()
{
    return backendWallMs.load();
}
inline qint64 readBackendMonotonic()
{
    return backendMonotonicNs.load();
}

} // namespace pcantest
