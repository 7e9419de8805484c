#pragma once

// Clocks the PCAN tests move by hand: the Backend's wall and monotonic sources (frame time
// stamps) and the channels' wall clock (the self-copy window).

#include <QtGlobal>

#include <atomic>

namespace pcantest {

inline std::atomic<qint64> backendWallMs { 1700000000000 };
inline std::atomic<qint64> backendMonotonicNs { 5000000000 };
inline std::atomic<qint64> channelWallMs { 1700000000000 };

inline qint64 readBackendWall()
{
    return backendWallMs.load();
}
inline qint64 readBackendMonotonic()
{
    return backendMonotonicNs.load();
}
inline qint64 readChannelWall()
{
    return channelWallMs.load();
}

} // namespace pcantest
