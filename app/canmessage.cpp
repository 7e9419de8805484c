#include "canmessage.h"

namespace {
constexpr quint8 kFdLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
}

quint8 dlcToLength(quint8 dlc)
{
    return kFdLengths[dlc > 15 ? 15 : dlc];
}

quint8 lengthToDlc(quint32 length)
{
    for (quint8 dlc = 0; dlc < 15; ++dlc) {
        if (kFdLengths[dlc] >= length)
            return dlc;
    }
    return 15;
}

QString canIdText(quint32 id, bool extended)
{
    return QStringLiteral("0x%1").arg(id, extended ? 8 : 3, 16, QLatin1Char('0')).toUpper();
}

QString canDataText(const quint8 *data, int length)
{
    static const char digits[] = "0123456789ABCDEF";
    QString text;
    text.reserve(length * 3);
    for (int i = 0; i < length; ++i) {
        if (i)
            text += QLatin1Char(' ');
        text += QLatin1Char(digits[data[i] >> 4]);
        text += QLatin1Char(digits[data[i] & 0xF]);
    }
    return text;
}

void CanMessage::registerMetaType()
{
    qRegisterMetaType<CanMessage>("CanMessage");
}

QDateTime CanMessage::dateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(timestampMs());
}
