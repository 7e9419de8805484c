#pragma once

#include <QList>
#include <QString>

#include <optional>

// One row of the transmit list as the list files see it: the cell texts of the row (a cell
// the row does not have is empty) and the two flags the identifier cell carries.
struct TransmitListRecord
{
    std::optional<QString> idText;
    std::optional<QString> typeText;
    std::optional<QString> lengthText;
    std::optional<QString> dataText;
    std::optional<QString> cycleText;
    bool extended = false;
    bool brs = false;

    bool operator==(const TransmitListRecord &) const = default;
};

using TransmitListRecords = QList<TransmitListRecord>;

// The value an identifier cell stands for, read the way a send reads it: "0x" or "0X" then
// hexadecimal digits, otherwise decimal digits. Nothing when the text does not read or needs
// more than 32 bits. Files write the identifier that goes on the bus, so they read it this way.
inline std::optional<quint32> transmitIdentifierValue(const QString &text)
{
    const QString trimmed = text.trimmed();
    bool ok = false;
    quint32 value = 0;
    if (trimmed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        value = trimmed.mid(2).toUInt(&ok, 16);
    else
        value = trimmed.toUInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}
