#pragma once

#include "dbcframebuilder.h"

#include <QList>
#include <QString>

#include <optional>

// One row of the transmit list as the list files see it: the cell texts of the row (a cell
// the row does not have is empty) and the two flags of its identifier. TransmitRowReader says
// what such a row sends.
struct TransmitListRecord
{
    std::optional<QString> idText;
    std::optional<QString> typeText;
    std::optional<QString> lengthText;
    std::optional<QString> dataText;
    std::optional<QString> cycleText;
    // A row typed in the editor has a comment cell (possibly empty); an imported row has none.
    std::optional<QString> comment;
    bool extended = false;
    bool brs = false;
    // A row sent by its signal values: the cells above hold the bytes of its next frame (what
    // a .xmt export writes); these settings make each frame anew when it is sent.
    std::optional<DbcTransmitSettings> dbc;

    bool operator==(const TransmitListRecord &) const = default;
};

using TransmitListRecords = QList<TransmitListRecord>;

// The one reading of identifier text: "0x" and hexadecimal digits, or decimal digits, with
// blanks around. No sign and no blanks inside, so "0x 5" or "+5" do not read as 5.
inline std::optional<qulonglong> transmitIdentifierNumber(const QString &text)
{
    const QString trimmed = text.trimmed();
    const bool hex = trimmed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    const QString digits = hex ? trimmed.mid(2) : trimmed;
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits) {
        const char16_t u = c.unicode();
        const bool decimal = u >= u'0' && u <= u'9';
        const bool letter = (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
        if (!decimal && !(hex && letter))
            return std::nullopt;
    }
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok, hex ? 16 : 10);
    if (!ok)
        return std::nullopt;
    return value;
}
