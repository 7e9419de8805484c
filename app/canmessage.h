#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <array>
#include <cstdint>

// CAN FD data-length code <-> byte count. Codes 0-8 mean their own value; codes above 15 are
// treated as 15. Byte counts round up to the next FD length; above 64 gives 15.
quint8 dlcToLength(quint8 dlc);
quint8 lengthToDlc(quint32 length);

// Identifier text as every view and file writes it: "0X1A2" (3 digits) for standard and
// "0X18FEF100" (8 digits) for extended identifiers.
QString canIdText(quint32 id, bool extended);
// Data bytes as every view shows them: two upper-case hexadecimal digits each, separated by
// single blanks ("00 1A FF").
QString canDataText(const quint8 *data, int length);
// One key per message: the extended flag above the 32-bit identifier, so 0x100 standard and
// 0x100 extended are different messages.
inline quint64 canMessageKey(quint32 id, bool extended)
{
    return (quint64(extended ? 1 : 0) << 32) | id;
}
// One key per message on one bus: the bus number above canMessageKey's 33 bits, so the same
// message on two buses has two keys, and bus 0's key is canMessageKey's.
inline quint64 canBusMessageKey(quint8 bus, quint32 id, bool extended)
{
    return (quint64(bus) << 33) | canMessageKey(id, extended);
}
// The message of a bus key, whatever its bus: the key a database describes it by.
inline quint64 canMessageKeyOf(quint64 busKey)
{
    return busKey & ((quint64(1) << 33) - 1);
}

// One CAN or CAN FD frame. A flat value without heap memory, copied freely across threads
// and queued connections.
class CanMessage
{
public:
    static constexpr quint32 kErrorFlag = 0x20000000u;
    static constexpr quint32 kRemoteFlag = 0x40000000u;
    static constexpr quint32 kExtendedFlag = 0x80000000u;
    static constexpr quint32 kIdMask29 = 0x1FFFFFFFu;
    static constexpr quint32 kIdMask11 = 0x7FFu;
    static constexpr int kMaxLength = 64;

    // Registers the type under the name "CanMessage" (idempotent).
    static void registerMetaType();

    quint32 id() const { return isExtended() ? (idWord & kIdMask29) : (idWord & kIdMask11); }
    // Replaces the 29 identifier bits; a value of 2048 or more also sets the extended flag.
    // The extended flag is never cleared here.
    void setId(quint32 value)
    {
        idWord = (idWord & ~kIdMask29) | (value & kIdMask29);
        if (value >= 2048)
            idWord |= kExtendedFlag;
    }

    bool isExtended() const { return idWord & kExtendedFlag; }
    void setExtended(bool on) { setFlag(kExtendedFlag, on); }
    bool isRemote() const { return idWord & kRemoteFlag; }
    void setRemote(bool on) { setFlag(kRemoteFlag, on); }
    bool isErrorFrame() const { return idWord & kErrorFlag; }
    void setErrorFrame(bool on) { setFlag(kErrorFlag, on); }

    quint8 length() const { return len; }
    // Lengths above 64 are stored as 8, the classic maximum.
    void setLength(quint8 value) { len = value <= kMaxLength ? value : 8; }

    bool isFd() const { return fd; }
    void setFd(bool on) { fd = on; }
    bool isBrs() const { return brs; }
    void setBrs(bool on) { brs = on; }
    bool isRx() const { return rx; }
    void setRx(bool on) { rx = on; }
    // Error-state indicator of a CAN FD frame: the sender was error passive.
    bool isEsi() const { return esi; }
    void setEsi(bool on) { esi = on; }

    // The bus the frame belongs to, numbered from 0 within a capture or a file (a log's
    // channel 1 is bus 0). Distinct from the interface id, which names the driver's channel.
    quint8 bus() const { return busNumber; }
    void setBus(quint8 value) { busNumber = value; }

    // The data-length code as sent on the wire. A classic frame of 8 bytes may carry a code of
    // 9 to 15 (ISO 11898-1 allows it; the length stays 8); setDlc keeps such a code only then.
    // Every other frame reports the code of its length.
    quint8 dlc() const
    {
        return (!fd && len == 8 && classicDlc > 8) ? classicDlc : lengthToDlc(len);
    }
    void setDlc(quint8 value) { classicDlc = (value > 8 && value <= 15) ? value : 0; }

    quint16 interfaceId() const { return ifaceId; }
    void setInterfaceId(quint16 value) { ifaceId = value; }

    quint8 byteAt(quint8 index) const { return index < kMaxLength ? payload[index] : 0; }
    void setByteAt(quint8 index, quint8 value)
    {
        if (index < kMaxLength)
            payload[index] = value;
    }
    const quint8 *data() const { return payload.data(); }

    quint64 timestampUs() const { return timestamp; }
    void setTimestampUs(quint64 value) { timestamp = value; }
    quint64 hostTimestampUs() const { return hostTimestamp; }
    void setHostTimestampUs(quint64 value) { hostTimestamp = value; }

    qint64 timestampMs() const { return qint64(timestamp / 1000); }
    QDateTime dateTime() const;

    // The raw identifier word: identifier bits 0-28 plus the error, remote and extended flags.
    quint32 identifierWord() const { return idWord; }
    void setIdentifierWord(quint32 word) { idWord = word; }

private:
    void setFlag(quint32 flag, bool on) { idWord = on ? (idWord | flag) : (idWord & ~flag); }

    quint32 idWord = 0;
    quint8 len = 0;
    bool fd = false;
    bool brs = false;
    bool rx = true;
    bool esi = false;
    quint16 ifaceId = 0;
    quint8 busNumber = 0;
    quint8 classicDlc = 0;
    std::array<quint8, kMaxLength> payload{};
    quint64 timestamp = 0;
    quint64 hostTimestamp = 0;
};

static_assert(sizeof(CanMessage) <= 96, "CanMessage is copied per frame: keep it small");

Q_DECLARE_METATYPE(CanMessage)
