/*
 * Qt-typed wrappers over the canfd length table, plus the shared text forms of identifiers and
 * data bytes, and CanMessage's metatype and time conversion.
 */
#include "canmessage.h"

#include "canfdlength.h"

quint8 dlcToLength(quint8 dlc)
{
    return canfd::dlcToLength(dlc);
}

quint8 lengthToDlc(quint32 length)
{
    return canfd::lengthToDlc(length);
}

QString canIdText(quint32 id, bool extended)
{
    // toUpper also upper-cases the prefix, so standard 0x1a2 becomes "0X1A2" padded to 3 digits,
    // and extended ids are padded to 8.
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
        // Each byte is split into its high and low nibble, and each nibble indexes the digit
        // table.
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
    // The microsecond timestamp is truncated to milliseconds first.
    return QDateTime::fromMSecsSinceEpoch(timestampMs());
}
