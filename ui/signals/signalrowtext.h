#pragma once

#include "canmessage.h"

#include <QFont>
#include <QString>

// Texts and fonts the Signals and Plot tabs share for their rows.

// Value column until a signal has a value.
inline const QString kNoValueText = QStringLiteral("\u2014");

// Message column: "0X1A2  EngineRPM".
inline QString messageColumnText(quint32 id, bool extended, const QString &messageName)
{
    return QStringLiteral("%1  %2").arg(canIdText(id, extended), messageName);
}

// Values and bytes line up in a fixed-width face.
inline QFont valueFont(QFont base)
{
    base.setFamily(QStringLiteral("Consolas"));
    return base;
}
