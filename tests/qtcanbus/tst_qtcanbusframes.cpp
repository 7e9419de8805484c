// The plain pieces of the Qt SerialBus channels: names, the bit-rate mismatch texts, frame
// conversion both ways and the mapping of a device's receive time onto the program clock.
#include "qtcanbusdriver.h"
#include "qtcanbusframes.h"

#include <QTest>

// Each slot calls one helper with fixed inputs; no channel or device is opened.
class TestQtCanBusFrames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void displayName_data();
    void displayName();
    void mismatch_data();
    void mismatch();
    void virtualDeviceName();
    void frameRoundTrip_data();
    void frameRoundTrip();
    void errorStateIndicator();
    void deviceStamp_data();
    void deviceStamp();
};

void TestQtCanBusFrames::displayName_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("interfaceName");
    QTest::addColumn<QString>("expected");
    QTest::newRow("socketcan can0") << "SocketCAN" << "can0" << "SocketCAN can0";
    QTest::newRow("socketcan vcan1") << "SocketCAN" << "vcan1" << "SocketCAN vcan1";
    QTest::newRow("renamed interface") << "SocketCAN" << "pcan_usb" << "SocketCAN pcan_usb";
    QTest::newRow("virtual can1") << "Virtual" << "can1" << "Virtual can1";
}

void TestQtCanBusFrames::displayName()
{
    QFETCH(QString, family);
    QFETCH(QString, interfaceName);
    QTEST(channelDisplayName(family, interfaceName), "expected");
}

void TestQtCanBusFrames::mismatch_data()
{
    QTest::addColumn<uint>("chosen");
    QTest::addColumn<uint>("actual");
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("summary");
    QTest::newRow("same rate") << 500000u << 500000u << QString() << QString();
    // An actual rate of 0 is treated like a match: no log text and no summary.
    QTest::newRow("rate unknown") << 500000u << 0u << QString() << QString();
    QTest::newRow("slower interface")
        << 500000u << 250000u
        << "can0 runs at 250 kbit/s, not at the chosen 500 kbit/s; the interface's own bit rate "
           "is used. To change it (as root): ip link set can0 down; ip link set can0 up type can "
           "bitrate 500000"
        << "bus runs at 250 kbit/s, not 500";
    // A rate that is not a whole number of kbit/s is shown with three decimals, 83333 as 83.333,
    // while the ip command keeps the raw 83333.
    QTest::newRow("fractional rate")
        << 83333u << 1000000u
        << "can0 runs at 1000 kbit/s, not at the chosen 83.333 kbit/s; the interface's own bit "
           "rate is used. To change it (as root): ip link set can0 down; ip link set can0 up "
           "type can bitrate 83333"
        << "bus runs at 1000 kbit/s, not 83.333";
}

void TestQtCanBusFrames::mismatch()
{
    QFETCH(uint, chosen);
    QFETCH(uint, actual);
    QTEST(bitrateMismatchLogText(QStringLiteral("can0"), chosen, actual), "log");
    QTEST(bitrateMismatchSummary(chosen, actual), "summary");
}

void TestQtCanBusFrames::virtualDeviceName()
{
    // The plugin takes the server's address from the URL and the channel from its file name.
    QCOMPARE(QtCanBusDriver::virtualDeviceName(QStringLiteral("can1"), 35468),
             QStringLiteral("tcp://127.0.0.1:35468/can1"));
    // The default port is the same one the device name above embeds.
    QCOMPARE(QtCanBusDriver::kVirtualBusPort, quint16(35468));
}

void TestQtCanBusFrames::frameRoundTrip_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("fd");
    QTest::addColumn<bool>("brs");
    QTest::addColumn<int>("length");
    QTest::newRow("classic standard") << 0x1A2u << false << false << false << false << 8;
    // Checks that the extended flag is kept on an identifier that would fit in 11 bits.
    QTest::newRow("low id marked extended") << 0x10u << true << false << false << false << 2;
    // For a remote frame the length still sets the payload size, but the byte checks below skip
    // it.
    QTest::newRow("extended remote") << 0x18FEF100u << true << true << false << false << 6;
    QTest::newRow("fd brs 48") << 0x7FFu << false << false << true << true << 48;
    QTest::newRow("fd without brs") << 0x100u << false << false << true << false << 20;
}

// The error-state indicator of an FD frame crosses both ways.
void TestQtCanBusFrames::errorStateIndicator()
{
    CanMessage msg;
    msg.setId(0x123);
    msg.setFd(true);
    msg.setEsi(true);
    msg.setLength(12);
    const QCanBusFrame frame = frameFromMessage(msg);
    QVERIFY(frame.hasErrorStateIndicator());
    QVERIFY(messageFromFrame(frame, 1, 0).isEsi());
    msg.setEsi(false);
    // With the flag cleared it also comes back cleared, so an FD frame does not get ESI set by
    // itself.
    QVERIFY(!messageFromFrame(frameFromMessage(msg), 1, 0).isEsi());
}

void TestQtCanBusFrames::frameRoundTrip()
{
    QFETCH(quint32, id);
    QFETCH(bool, extended);
    QFETCH(bool, remote);
    QFETCH(bool, fd);
    QFETCH(bool, brs);
    QFETCH(int, length);
    CanMessage msg;
    msg.setExtended(extended);
    msg.setId(id);
    msg.setRemote(remote);
    msg.setFd(fd);
    msg.setBrs(brs);
    msg.setLength(quint8(length));
    // Bytes follow i * 7 + 1 wrapped to 8 bits: the 48-byte row ends with (47 * 7 + 1) mod 256 =
    // 74, so a shifted or cut payload shows up.
    for (int i = 0; i < length; ++i)
        msg.setByteAt(quint8(i), quint8(i * 7 + 1));

    const QCanBusFrame frame = frameFromMessage(msg);
    QVERIFY(frame.isValid());
    QCOMPARE(frame.frameId(), id);
    QCOMPARE(frame.hasExtendedFrameFormat(), extended);
    QCOMPARE(frame.frameType(), remote ? QCanBusFrame::RemoteRequestFrame : QCanBusFrame::DataFrame);
    QCOMPARE(frame.hasFlexibleDataRateFormat(), fd);
    QCOMPARE(frame.hasBitrateSwitch(), brs);
    QCOMPARE(frame.payload().size(), qsizetype(length));
    // Only the last byte is checked here, because remote frames carry no data.
    if (!remote)
        QCOMPARE(quint8(frame.payload().at(length - 1)), quint8((length - 1) * 7 + 1));

    // The 7 and 123456 must come back as the interface id and the timestamp, and the result must
    // be marked as received.
    const CanMessage back = messageFromFrame(frame, 7, 123456);
    QCOMPARE(back.identifierWord(), msg.identifierWord());
    QCOMPARE(back.length(), msg.length());
    QCOMPARE(back.isFd(), fd);
    QCOMPARE(back.isBrs(), brs);
    QCOMPARE(back.interfaceId(), quint16(7));
    QCOMPARE(back.timestampUs(), quint64(123456));
    QVERIFY(back.isRx());
    for (int i = 0; i < length && !remote; ++i)
        QCOMPARE(back.byteAt(quint8(i)), msg.byteAt(quint8(i)));
}

void TestQtCanBusFrames::deviceStamp_data()
{
    QTest::addColumn<quint64>("programNow");
    QTest::addColumn<qint64>("wallNow");
    QTest::addColumn<qint64>("deviceStamp");
    QTest::addColumn<quint64>("expected");
    // Times are in microseconds: the row received 2.5 ms ago differs from wall by 2500.
    const qint64 wall = 1800000000000000;
    // Maps to programNow minus the age wallNow - deviceStamp: 5000000 - 2500 = 4997500.
    QTest::newRow("received 2.5 ms ago") << quint64(5000000) << wall << wall - 2500
                                         << quint64(4997500);
    QTest::newRow("received just now") << quint64(5000000) << wall << wall << quint64(5000000);
    // Stamps that cannot be mapped fall back to programNow: a stamp ahead of the wall clock, one
    // 1000001 µs old, and a missing stamp (0).
    QTest::newRow("from the future") << quint64(5000000) << wall << wall + 10 << quint64(5000000);
    QTest::newRow("older than a second") << quint64(5000000) << wall << wall - 1000001
                                         << quint64(5000000);
    // The age of 2000 µs is larger than programNow 1000, so mapping would go below zero; the
    // result stays at 1000.
    QTest::newRow("before the measurement") << quint64(1000) << wall << wall - 2000
                                            << quint64(1000);
    QTest::newRow("no stamp") << quint64(5000000) << wall << qint64(0) << quint64(5000000);
}

void TestQtCanBusFrames::deviceStamp()
{
    QFETCH(quint64, programNow);
    QFETCH(qint64, wallNow);
    QFETCH(qint64, deviceStamp);
    // wallNow comes from the row instead of the clock, so each case is repeatable.
    QTEST(programTimeOfDeviceStamp(programNow, wallNow, deviceStamp), "expected");
}

QTEST_GUILESS_MAIN(TestQtCanBusFrames)
#include "tst_qtcanbusframes.moc"
