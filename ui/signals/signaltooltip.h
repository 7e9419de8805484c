#pragma once

#include "dbcmessage.h"

#include <QString>

// Tooltips the DBC, Signals and Plot tabs show for messages and signals: what the database's
// comments say, and for a multiplexed signal which frames its value is taken from.

// The message's comment; empty when it has none.
QString messageToolTip(const DbcMessage &msg);
// The signal's comment, then (for a multiplexed signal) a line on the frames that carry it.
QString signalToolTip(const DbcMessage &msg, const DbcSignal &sig);
