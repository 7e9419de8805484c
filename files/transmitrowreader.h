#pragma once

#include "transmitlistrecord.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <optional>

// The frame one transmit-list row sends.
struct TransmitRowFrame
{
    quint32 id = 0;
    bool extended = false;
    bool fd = false;
    bool brs = false;
    bool remote = false;
    int length = 0;
    QByteArray data; // `length` bytes, zero-padded; empty for a remote frame

    bool operator==(const TransmitRowFrame &) const = default;
};

// The one reading of a transmit-list row's texts, used by the editor, the sends, and the .xmt
// and XML files alike: what reads here is exactly what goes on the bus, and a row that does
// not read is never sent. Nothing is guessed: a data part that is not a byte, a length that a
// frame cannot have or a type that is not one of the four makes the row unreadable, with the
// reason naming the cell.
class TransmitRowReader
{
    Q_DECLARE_TR_FUNCTIONS(TransmitRowReader)

public:
    static constexpr quint32 kLargestStandardId = 0x7FF;
    static constexpr quint32 kLargestExtendedId = 0x1FFFFFFF;
    static constexpr int kClassicMaxLength = 8;
    static constexpr int kFdMaxLength = 64;
    static constexpr int kMaxCycleMs = 60000;

    struct Result
    {
        QString problem; // empty when the row reads
        TransmitRowFrame frame;
        int cycleMs = 0;
        bool ok() const { return problem.isEmpty(); }
    };

    // Identifier ("0x" and hexadecimal digits, or decimal digits), type ("2.0", "FD",
    // "FD+BRS", "RTR"), length (what the type allows), data (one or two hexadecimal digits per
    // byte, separated by blanks, no more than the length; none for a remote frame) and cycle
    // time (whole milliseconds, 0 to kMaxCycleMs). A missing cell takes the default the files
    // give it (type 2.0, length 8, no data, cycle 0). Extended when the record says so or the
    // identifier needs 29 bits.
    static Result read(const TransmitListRecord &record);

    // The cycle-time text alone: nothing, with the reason in *problem, when it does not read.
    static std::optional<int> readCycle(const QString &text, QString *problem = nullptr);

    // The texts a frame is shown with: "0X123", the type text, the length, every byte sent
    // ("01 02 00"), and the cycle time. Reading them back gives the same frame.
    static TransmitListRecord record(const TransmitRowFrame &frame, int cycleMs);

    static QString typeText(bool remote, bool fd, bool brs);
    static QString identifierText(quint32 id, bool extended);
    static QString dataText(const QByteArray &bytes);

    // 0 to 8, 12, 16, 20, 24, 32, 48 and 64: the lengths a CAN FD frame can have.
    static bool isFdLength(int length);
    // The smallest CAN FD length not below `length` (64 for anything above).
    static int fdLengthAtLeast(int length);
    // The next CAN FD length above or below `length`, steps away; clamped to 0 and 64.
    static int fdLengthStep(int length, int steps);
};
