/*
 * Judges lateness per bus key against the cycle declared for its bus-independent message key,
 * keeping each bus key's latest timestamp and last interval.
 */
#include "cycletimemonitor.h"

void CycleTimeMonitor::setDeclared(QHash<quint64, qint64> cyclesUs)
{
    declared = std::move(cyclesUs);
}

bool CycleTimeMonitor::onFrame(quint64 key, qint64 timestampUs)
{
    const auto cycle = declared.constFind(canMessageKeyOf(key));
    if (cycle == declared.cend())
        return false;
    const auto it = tracks.find(key);
    // The first frame only records its time: with no interval yet it cannot be late.
    if (it == tracks.end()) {
        tracks.insert(key, Track{timestampUs, 0});
        return false;
    }
    it->intervalUs = timestampUs - it->latestUs;
    it->latestUs = timestampUs;
    // For example, a declared cycle of 100000 µs and an interval of 160000 µs give 320000 >
    // 300000, so the message is late.
    return exceeds(*cycle, it->intervalUs);
}

bool CycleTimeMonitor::isLate(quint64 key, std::optional<qint64> nowUs) const
{
    const qint64 cycle = declaredUs(key);
    const auto it = tracks.constFind(key);
    if (cycle <= 0 || it == tracks.cend())
        return false;
    return exceeds(cycle, it->intervalUs) || (nowUs && exceeds(cycle, *nowUs - it->latestUs));
}
