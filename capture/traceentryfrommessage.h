#pragma once

#include "canmessage.h"
#include "traceentry.h"

// A frame as a trace record: times from baseUs (wall-clock microseconds; earlier times become
// 0), sent or received, with its bus, flags, a classic frame's wire DLC and its bytes.
TraceEntry traceEntryFromMessage(const CanMessage &msg, bool isTx, quint64 baseUs);
