/*
 * Turns a CanMessage into a TraceEntry with times relative to baseUs.
 */
#include "traceentryfrommessage.h"

#include <algorithm>

TraceEntry traceEntryFromMessage(const CanMessage &msg, bool isTx, quint64 baseUs)
{
    TraceEntry e;
    const quint64 stamp = msg.timestampUs();
    // With a stamp of 1500 and a baseUs of 1000, the time is 500; a stamp at or before baseUs
    // gives 0.
    e.time = stamp > baseUs ? stamp - baseUs : 0;
    const quint64 host = msg.hostTimestampUs();
    // A host time of 0 means there is none, and it stays 0.
    e.hostTime = host == 0 || host <= baseUs ? 0 : host - baseUs;
    e.id = msg.id();
    e.extended = msg.isExtended();
    e.fd = msg.isFd();
    e.brs = msg.isBrs();
    e.rtr = msg.isRemote();
    e.error = msg.isErrorFrame();
    e.esi = msg.isEsi();
    e.bus = msg.bus();
    // The DLC is kept only for a classic frame whose DLC is above 8; otherwise it is 0.
    e.dlc = msg.dlc() > 8 && !msg.isFd() ? msg.dlc() : 0;
    e.isTx = isTx;
    // The length is clamped so that copy_n never writes past data.
    e.length = std::min<quint8>(msg.length(), TraceEntry::kMaxLength);
    std::copy_n(msg.data(), e.length, e.data.begin());
    return e;
}
