// The kernel's error-frame encoding, decoded into bus state, error counters and the status-bar
// summary. Frames as a SocketCAN controller driver fills them (class bits in the identifier,
// details in the eight data bytes).
#include "socketcanerror.h"

#include <QTest>

#include <array>

using namespace socketcan;

using Bytes = std::array<uint8_t, 8>;
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(CanBusState)

class TestSocketCanError : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decode_data();
    void decode();
    void shortPayload();
};

void TestSocketCanError::decode_data()
{
    QTest::addColumn<uint>("errorClass");
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<bool>("stateKnown");
    QTest::addColumn<CanBusState>("state");
    QTest::addColumn<bool>("countersKnown");
    QTest::addColumn<int>("tx");
    QTest::addColumn<int>("rx");
    QTest::addColumn<bool>("rxOverflow");
    QTest::addColumn<QString>("summary");

    // Controller status 0x08 = transmit warning, counters flagged valid (class 0x200).
    QTest::newRow("tx warning with counters")
        << uint(0x004 | 0x200) << Bytes{0, 0x08, 0, 0, 0, 0, 97, 3} << true << CanBusState::Warning
        << true << 97 << 3 << false << QString();
    // Without class bit 0x200 the rows still expect counters to count as known when a counter byte
    // is nonzero: rx 96 here and tx 8 in the last row, but not in the overflow row, where bytes 6
    // and 7 are zero.
    QTest::newRow("rx warning")
        << uint(0x004) << Bytes{0, 0x04, 0, 0, 0, 0, 0, 96} << true << CanBusState::Warning
        << true << 0 << 96 << false << QString();
    QTest::newRow("tx passive")
        << uint(0x004 | 0x200) << Bytes{0, 0x20, 0, 0, 0, 0, 128, 0} << true
        << CanBusState::Passive << true << 128 << 0 << false << QString();
    // Status 0x10 | 0x08 sets both receive passive and transmit warning; the rows expect the more
    // severe state, Passive, to win.
    QTest::newRow("rx passive beats warning")
        << uint(0x004) << Bytes{0, 0x10 | 0x08, 0, 0, 0, 0, 100, 130} << true
        << CanBusState::Passive << true << 100 << 130 << false << QString();
    // Status 0x40 with both counters zero still gives countersKnown, because class 0x200 flags
    // bytes 6 and 7 as valid even when they hold 0 and 0.
    QTest::newRow("back to error active")
        << uint(0x004 | 0x200) << Bytes{0, 0x40, 0, 0, 0, 0, 0, 0} << true << CanBusState::Active
        << true << 0 << 0 << false << QString();
    // Only the overflow flag comes out of status 0x01: no state and, with no 0x200 bit and zero
    // counters, no counters either.
    QTest::newRow("receive overflow says nothing of the state")
        << uint(0x004) << Bytes{0, 0x01, 0, 0, 0, 0, 0, 0} << false << CanBusState::Active
        << false << 0 << 0 << true << QString();
    QTest::newRow("bus off")
        << uint(0x040) << Bytes{} << true << CanBusState::BusOff << false << 0 << 0 << false
        << QStringLiteral("off the bus");
    // Class 0x040 outranks the passive status 0x20 in byte 1, yet the counters flagged by 0x200
    // are still read: tx 255.
    QTest::newRow("bus off with a controller report")
        << uint(0x040 | 0x004 | 0x200) << Bytes{0, 0x20, 0, 0, 0, 0, 255, 0} << true
        << CanBusState::BusOff << true << 255 << 0 << false << QStringLiteral("off the bus");
    QTest::newRow("restarted after bus off")
        << uint(0x100) << Bytes{} << true << CanBusState::Active << false << 0 << 0 << false
        << QString();
    QTest::newRow("no acknowledgement")
        << uint(0x020 | 0x080) << Bytes{} << false << CanBusState::Active << false << 0 << 0
        << false << QStringLiteral("nobody is acknowledging");
    // Protocol error: byte 2 = stuff error (0x04), byte 3 = location.
    QTest::newRow("stuff error")
        << uint(0x008 | 0x080) << Bytes{0, 0, 0x04, 0x08, 0, 0, 0, 0} << false
        << CanBusState::Active << false << 0 << 0 << false << QStringLiteral("malformed frames");
    QTest::newRow("tx timeout")
        << uint(0x001) << Bytes{} << false << CanBusState::Active << false << 0 << 0 << false
        << QStringLiteral("sends being abandoned");
    // Byte 0 carries a lost-arbitration detail, and the row expects the report to stay empty: no
    // state, counters or summary.
    QTest::newRow("lost arbitration alone")
        << uint(0x002) << Bytes{12, 0, 0, 0, 0, 0, 0, 0} << false << CanBusState::Active << false
        << 0 << 0 << false << QString();
    // An older driver: counters filled in without the class bit that flags them.
    QTest::newRow("counters without their class bit")
        << uint(0x008) << Bytes{0, 0, 0x02, 0, 0, 0, 8, 0} << false << CanBusState::Active
        << true << 8 << 0 << false << QStringLiteral("malformed frames");
}

// State and counter columns are compared only when the report marks them known, so rows with those
// flags false may hold any values there.
void TestSocketCanError::decode()
{
    QFETCH(uint, errorClass);
    QFETCH(Bytes, data);
    // The array is passed as a pointer and a length of 8, as a full frame arrives from the socket.
    const ErrorReport report = decodeErrorFrame(errorClass, data.data(), int(data.size()));
    QTEST(report.stateKnown, "stateKnown");
    if (report.stateKnown)
        QTEST(report.state, "state");
    QTEST(report.countersKnown, "countersKnown");
    if (report.countersKnown) {
        QTEST(int(report.txErrors), "tx");
        QTEST(int(report.rxErrors), "rx");
    }
    QTEST(report.rxOverflow, "rxOverflow");
    QTEST(report.summary, "summary");
}

// With only two bytes given, the status in byte 1 still decides the state, while bytes 6 and 7 are
// absent and come out as tx 0. A null pointer with length 0 still decodes from the class bits
// alone.
void TestSocketCanError::shortPayload()
{
    // A frame cut short reads its missing bytes as zero instead of past its end.
    const uint8_t two[2] = {0, 0x20};
    const ErrorReport report = decodeErrorFrame(0x004 | 0x200, two, 2);
    QVERIFY(report.stateKnown);
    QCOMPARE(report.state, CanBusState::Passive);
    QCOMPARE(report.txErrors, 0);
    QCOMPARE(decodeErrorFrame(0x040, nullptr, 0).state, CanBusState::BusOff);
}

QTEST_GUILESS_MAIN(TestSocketCanError)
#include "tst_socketcanerror.moc"
