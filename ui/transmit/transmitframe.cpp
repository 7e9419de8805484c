#include "transmitframe.h"

#include "transmitlistrecord.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>

namespace {

constexpr quint32 kFirstExtendedId = 2048;
// setLength stores anything above 64 as 8; larger texts are clamped first so that no value
// wraps into a small length on the way to the frame's 8-bit field.
constexpr quint32 kLengthFieldMax = 255;

} // namespace

QString TransmitFrame::typeText(bool remote, bool fd, bool brs)
{
    if (remote)
        return QStringLiteral("RTR");
    if (fd)
        return brs ? QStringLiteral("FD+BRS") : QStringLiteral("FD");
    return QStringLiteral("2.0");
}

bool TransmitFrame::parseIdentifier(const QString &text, quint32 &id)
{
    const std::optional<quint32> value = transmitIdentifierValue(text);
    if (value)
        id = *value;
    return value.has_value();
}

TransmitFrame::EditorCheck TransmitFrame::checkEditor(const EditorInput &input)
{
    EditorCheck check;
    const QString idText = input.idText.trimmed();
    if (idText.isEmpty()) {
        check.problem = tr("ID: enter an identifier, for example 0x123.");
        return check;
    }
    const std::optional<qulonglong> number = transmitIdentifierNumber(idText);
    if (!number) {
        check.problem = tr("ID: \"%1\" is not an identifier; write 0x and hexadecimal digits, "
                           "or decimal digits.")
                            .arg(idText);
        return check;
    }
    const qulonglong id = *number;
    if (!input.extended && id > kLargestStandardId) {
        check.problem = tr("ID: %1 is above 0x7FF, the largest 11-bit identifier; tick Ext to "
                           "send a 29-bit identifier.")
                            .arg(idText);
        return check;
    }
    if (id > kLargestExtendedId) {
        check.problem
            = tr("ID: %1 is above 0x1FFFFFFF, the largest 29-bit identifier.").arg(idText);
        return check;
    }
    if (!input.remote) {
        static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
        static const QRegularExpression byteText(QStringLiteral("^[0-9A-Fa-f]{1,2}$"));
        const QStringList parts = input.dataText.trimmed().split(whiteSpace, Qt::SkipEmptyParts);
        for (const QString &part : parts) {
            if (!byteText.match(part).hasMatch()) {
                check.problem = tr("Data: \"%1\" is not a byte; write one or two hexadecimal "
                                   "digits per byte, separated by spaces.")
                                    .arg(part);
                return check;
            }
        }
        if (parts.size() > input.length) {
            check.problem
                = tr("Data: %n bytes do not fit in the length of %1.", nullptr, int(parts.size()))
                      .arg(input.length);
            return check;
        }
    }
    check.id = quint32(id);
    check.idText = canIdText(check.id, input.extended);
    return check;
}

bool TransmitFrame::build(const Cells &cells, quint16 interfaceId, CanMessage &out)
{
    quint32 id = 0;
    if (!parseIdentifier(cells.idText, id))
        return false;
    const bool fd = cells.typeText.startsWith(QLatin1String("FD"));
    const bool remote = cells.typeText == QLatin1String("RTR");

    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    const QStringList parts = cells.dataText.trimmed().split(whiteSpace, Qt::SkipEmptyParts);
    std::array<quint8, CanMessage::kMaxLength> bytes {};
    int byteCount = 0;
    for (const QString &part : parts) {
        if (byteCount == CanMessage::kMaxLength)
            break; // the rest would be cut anyway
        bool ok = false;
        const qulonglong value = part.toULongLong(&ok, 16);
        if (ok)
            bytes[std::size_t(byteCount++)] = quint8(value & 0xFF);
    }

    bool lengthOk = false;
    const quint32 length = std::min(cells.lengthText.trimmed().toUInt(&lengthOk), kLengthFieldMax);

    CanMessage msg;
    msg.setId(id);
    msg.setExtended(cells.extended || id >= kFirstExtendedId);
    msg.setFd(fd);
    // A bit-rate switch only exists in a CAN FD frame; the row may keep the tick from an
    // earlier FD setting.
    msg.setBrs(fd && cells.brs);
    msg.setRemote(remote);
    msg.setLength(quint8(lengthOk ? length : 0));
    if (!remote) {
        for (int i = 0; i < msg.length(); ++i)
            msg.setByteAt(quint8(i), i < byteCount ? bytes[std::size_t(i)] : quint8(0));
    }
    msg.setRx(false);
    msg.setInterfaceId(interfaceId);
    out = msg;
    return true;
}
