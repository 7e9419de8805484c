// Reading an event record: kind, frame fields, error reports; and the timing arithmetic.

#include "gsusb.h"

#include <QTest>

#include <cstring>

namespace {

// Starts from gsusb_frame_init, so every byte the test does not set is zero, including all data
// bytes and the host time. Only the echo id, id, DLC and flags are then filled in.
gsusb_event makeEvent(
    std::uint32_t echoId, std::uint32_t canId, std::uint8_t dlc, std::uint8_t flags)
{
    gsusb_event event;
    gsusb_frame_init(&event);
    event.frame.echo_id = echoId;
    event.frame.can_id = canId;
    event.frame.can_dlc = dlc;
    event.frame.flags = flags;
    return event;
}

// Builds a received error report. It has echo id 0xFFFFFFFF and the bit 0x20000000 in the id,
// which kind_data expects to yield kind 3, plus the class in the low bits and DLC 8. The status
// goes to data byte 1, adapter losses to byte 5, and the transmit and receive counters to bytes 6
// and 7, the offsets errorDetails reads back.
gsusb_event errorReport(std::uint32_t errorClass, std::uint8_t status, std::uint8_t losses = 0,
    std::uint8_t tx = 0, std::uint8_t rx = 0)
{
    gsusb_event event = makeEvent(0xFFFFFFFF, 0x20000000 | errorClass, 8, 0);
    event.frame.data[1] = status;
    event.frame.data[5] = losses;
    event.frame.data[6] = tx;
    event.frame.data[7] = rx;
    return event;
}

} // namespace

// Registers gsusb_event with Qt's meta-type system so errorState_data and errorDetails_data can
// hold whole records in a column.
Q_DECLARE_METATYPE(gsusb_event)

class TestGsUsbEvent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void kind_data();
    void kind();
    void frameFields_data();
    void frameFields();
    void nullRecord();
    void frameInitClearsEverything();
    void errorState_data();
    void errorState();
    void errorDetails_data();
    void errorDetails();
    void timingToRate_data();
    void timingToRate();
    void timingToRateWithoutOutputs();
};

// The expected kinds are 1 for echo id 0xFFFFFFFF, 2 for any other echo id (0 included), and 3
// when the id carries 0x20000000. The last row shows the error bit is checked before the echo id.
// Kind 0 appears only for a null record, in nullRecord.
void TestGsUsbEvent::kind_data()
{
    QTest::addColumn<quint32>("echoId");
    QTest::addColumn<quint32>("canId");
    QTest::addColumn<int>("kind");
    QTest::newRow("received frame") << 0xFFFFFFFFu << 0x123u << 1;
    QTest::newRow("received extended") << 0xFFFFFFFFu << 0x98765432u << 1;
    QTest::newRow("echo id 0") << 0u << 0x123u << 2;
    QTest::newRow("echo id 9") << 9u << 0x123u << 2;
    QTest::newRow("echo id just below received") << 0xFFFFFFFEu << 0x1u << 2;
    QTest::newRow("error report") << 0xFFFFFFFFu << 0x20000004u << 3;
    QTest::newRow("error flag wins over echo id") << 3u << 0x20000040u << 3;
}

void TestGsUsbEvent::kind()
{
    QFETCH(quint32, echoId);
    QFETCH(quint32, canId);
    QFETCH(int, kind);
    // DLC and flags are zero because the kind depends only on the echo id and the id.
    const gsusb_event event = makeEvent(echoId, canId, 0, 0);
    QCOMPARE(gsusb_event_kind(&event), kind);
}

// The id keeps its low 29 bits; 0x80000000 marks extended and 0x40000000 remote, so 0xC0001234
// sets both. Flag 0x01 is the adapter overflow, 0x02 FD and 0x04 bit-rate switch. An FD DLC maps 9
// to 12, 13 to 32 and 15 to 64, with a DLC above 15 taken as 15; a classic DLC above 8 means 8.
void TestGsUsbEvent::frameFields_data()
{
    QTest::addColumn<quint32>("canId");
    QTest::addColumn<int>("dlc");
    QTest::addColumn<int>("flags");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("fd");
    QTest::addColumn<bool>("brs");
    QTest::addColumn<bool>("overflow");
    QTest::addColumn<int>("length");

    QTest::newRow("standard data")
        << 0x7FFu << 8 << 0 << 0x7FFu << false << false << false << false << false << 8;
    QTest::newRow("extended remote")
        << 0xC0001234u << 0 << 0 << 0x1234u << true << true << false << false << false << 0;
    QTest::newRow("fd with brs, dlc 15")
        << 0x80ABCDEFu << 15 << 0x06 << 0xABCDEFu << true << false << true << true << false << 64;
    QTest::newRow("fd dlc 9 is 12 bytes")
        << 0x100u << 9 << 0x02 << 0x100u << false << false << true << false << false << 12;
    QTest::newRow("fd dlc 13 is 32 bytes")
        << 0x100u << 13 << 0x02 << 0x100u << false << false << true << false << false << 32;
    QTest::newRow("fd dlc above 15 counts as 15")
        << 0x1u << 200 << 0x02 << 0x1u << false << false << true << false << false << 64;
    QTest::newRow("classic dlc 9 means 8 bytes")
        << 0x1u << 9 << 0 << 0x1u << false << false << false << false << false << 8;
    QTest::newRow("classic dlc 15 means 8 bytes")
        << 0x1u << 15 << 0 << 0x1u << false << false << false << false << false << 8;
    QTest::newRow("classic dlc above 15 means 8 bytes")
        << 0x1u << 200 << 0 << 0x1u << false << false << false << false << false << 8;
    QTest::newRow("adapter lost frames")
        << 0x55u << 2 << 0x01 << 0x55u << false << false << false << false << true << 2;
    // 0x3FFFFFFF also carries the error-report bit 0x20000000, yet it gives id 0x1FFFFFFF with
    // extended false, so the frame accessors ignore that bit.
    QTest::newRow("id keeps 29 bits only")
        << 0x3FFFFFFFu << 1 << 0 << 0x1FFFFFFFu << false << false << false << false << false << 1;
}

// Echo id 0xFFFFFFFF keeps each row a received frame. QTEST needs the exact column type, hence the
// quint32 and int casts.
void TestGsUsbEvent::frameFields()
{
    QFETCH(quint32, canId);
    QFETCH(int, dlc);
    QFETCH(int, flags);
    const gsusb_event event = makeEvent(0xFFFFFFFF, canId, std::uint8_t(dlc), std::uint8_t(flags));
    QTEST(quint32(gsusb_frame_id(&event)), "id");
    QTEST(gsusb_frame_is_extended(&event), "extended");
    QTEST(gsusb_frame_is_remote(&event), "remote");
    QTEST(gsusb_frame_is_fd(&event), "fd");
    QTEST(gsusb_frame_is_brs(&event), "brs");
    QTEST(gsusb_frame_overflow(&event), "overflow");
    QTEST(int(gsusb_frame_length(&event)), "length");
}

// Every reader must answer zero or false for a null record. tx and rx start at 7 and 9 so the
// checks below prove a failing gsusb_error_counters leaves its outputs untouched.
void TestGsUsbEvent::nullRecord()
{
    std::uint8_t tx = 7;
    std::uint8_t rx = 9;
    QCOMPARE(gsusb_event_kind(nullptr), 0);
    QCOMPARE(gsusb_frame_id(nullptr), 0u);
    QVERIFY(!gsusb_frame_is_extended(nullptr));
    QVERIFY(!gsusb_frame_is_remote(nullptr));
    QVERIFY(!gsusb_frame_is_fd(nullptr));
    QVERIFY(!gsusb_frame_is_brs(nullptr));
    QVERIFY(!gsusb_frame_overflow(nullptr));
    QCOMPARE(gsusb_frame_length(nullptr), std::uint8_t(0));
    QCOMPARE(gsusb_frame_host_time(nullptr), std::uint64_t(0));
    QCOMPARE(gsusb_error_class(nullptr), 0u);
    QCOMPARE(gsusb_error_state(nullptr), 0);
    QVERIFY(!gsusb_error_counters(nullptr, &tx, &rx));
    QCOMPARE(tx, std::uint8_t(7));
    QCOMPARE(rx, std::uint8_t(9));
    QVERIFY(!gsusb_error_rx_overflow(nullptr));
    QCOMPARE(gsusb_error_device_losses(nullptr), std::uint8_t(0));
    gsusb_frame_init(nullptr); // must not crash
}

// Filling with 0xAB first makes any byte gsusb_frame_init skips show as non-zero, including
// padding and fields outside frame. 80 bytes is the whole-record size the receive tests compare
// against.
void TestGsUsbEvent::frameInitClearsEverything()
{
    gsusb_event event;
    std::memset(&event, 0xAB, sizeof event);
    gsusb_frame_init(&event);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&event);
    for (std::size_t i = 0; i < sizeof event; ++i)
        QCOMPARE(int(bytes[i]), 0);
    QCOMPARE(sizeof event.frame, std::size_t(80));
}

// State codes follow the row names: 4 bus off, 3 passive, 2 warning, 1 active, 0 none. Class 0x40
// gives bus off whatever the status. Otherwise only class 0x04 reads the status byte: 0x10 or 0x20
// mean passive, 0x04 or 0x08 warning, 0x40 active, in that precedence, so 0x24 is passive and 0x48
// warning. Classes 0x08 or 0x20 alone, status 0x01 alone, or no bits give 0.
void TestGsUsbEvent::errorState_data()
{
    QTest::addColumn<gsusb_event>("event");
    QTest::addColumn<int>("state");
    QTest::newRow("not an error report") << makeEvent(0xFFFFFFFF, 0x44, 8, 0) << 0;
    QTest::newRow("class 0") << errorReport(0, 0x10) << 0;
    QTest::newRow("bus off") << errorReport(0x40, 0) << 4;
    QTest::newRow("bus off with controller status") << errorReport(0x44, 0x04) << 4;
    QTest::newRow("protocol violation only") << errorReport(0x08, 0x20) << 0;
    QTest::newRow("no ack only") << errorReport(0x20, 0x10) << 0;
    QTest::newRow("receive error passive") << errorReport(0x04, 0x10) << 3;
    QTest::newRow("transmit error passive") << errorReport(0x04, 0x20) << 3;
    QTest::newRow("passive beats warning") << errorReport(0x04, 0x24) << 3;
    QTest::newRow("receive warning") << errorReport(0x04, 0x04) << 2;
    QTest::newRow("transmit warning") << errorReport(0x04, 0x08) << 2;
    QTest::newRow("warning beats active") << errorReport(0x04, 0x48) << 2;
    QTest::newRow("back to error active") << errorReport(0x04, 0x40) << 1;
    QTest::newRow("receive overflow only") << errorReport(0x04, 0x01) << 0;
    QTest::newRow("controller with nothing set") << errorReport(0x04, 0x00) << 0;
}

void TestGsUsbEvent::errorState()
{
    QFETCH(gsusb_event, event);
    QTEST(gsusb_error_state(&event), "state");
}

// Counters come with any error report whatever its class, class 0x08 included. Receive overflow
// needs class 0x04 and status bit 0x01, and losses are data byte 5 as written. The last row holds
// the same bytes without the error bit, so every reader reports nothing.
void TestGsUsbEvent::errorDetails_data()
{
    QTest::addColumn<gsusb_event>("event");
    QTest::addColumn<quint32>("errorClass");
    QTest::addColumn<bool>("hasCounters");
    QTest::addColumn<int>("tx");
    QTest::addColumn<int>("rx");
    QTest::addColumn<bool>("rxOverflow");
    QTest::addColumn<int>("losses");

    QTest::newRow("controller overflow with counters")
        << errorReport(0x04, 0x01, 0x00, 96, 128) << 0x04u << true << 96 << 128 << true << 0;
    QTest::newRow("overflow bit without controller class")
        << errorReport(0x08, 0x01, 0x00, 1, 2) << 0x08u << true << 1 << 2 << false << 0;
    QTest::newRow("adapter losses")
        << errorReport(0x04, 0x40, 0x0D, 0, 0) << 0x04u << true << 0 << 0 << false << 0x0D;
    QTest::newRow("bus off class with extra bits")
        << errorReport(0x41, 0x00, 0x00, 255, 0) << 0x41u << true << 255 << 0 << false << 0;
    gsusb_event frame = makeEvent(0xFFFFFFFF, 0x04, 8, 0);
    frame.frame.data[1] = 0x01;
    frame.frame.data[5] = 0x08;
    frame.frame.data[6] = 10;
    QTest::newRow("bus frame is no report") << frame << 0u << false << 0 << 0 << false << 0;
}

void TestGsUsbEvent::errorDetails()
{
    QFETCH(gsusb_event, event);
    QFETCH(bool, hasCounters);
    QTEST(quint32(gsusb_error_class(&event)), "errorClass");
    std::uint8_t tx = 0;
    std::uint8_t rx = 0;
    // tx and rx are compared only when the call returns true; the report-less row expects false.
    QCOMPARE(gsusb_error_counters(&event, &tx, &rx), hasCounters);
    if (hasCounters) {
        QTEST(int(tx), "tx");
        QTEST(int(rx), "rx");
    }
    QTEST(gsusb_error_rx_overflow(&event), "rxOverflow");
    QTEST(int(gsusb_error_device_losses(&event)), "losses");
}

// The rows follow this arithmetic, with both results rounded to nearest. The total is 1 + prop +
// phase1 + phase2 time quanta. The bitrate is clock / (total x brp). The sample point in
// thousandths is 1000 x (1 + prop + phase1) / total.
void TestGsUsbEvent::timingToRate_data()
{
    QTest::addColumn<quint32>("prop");
    QTest::addColumn<quint32>("phase1");
    QTest::addColumn<quint32>("phase2");
    QTest::addColumn<quint32>("brp");
    QTest::addColumn<quint32>("clock");
    QTest::addColumn<quint32>("bitrate");
    QTest::addColumn<quint32>("samplePoint");

    // 80 MHz / (16 tq x 10) = 500 kbit/s; sample point 14/16.
    QTest::newRow("500k at 80 MHz") << 0u << 13u << 2u << 10u << 80000000u << 500000u << 875u;
    // 80 MHz / (16 x 5) = 1 Mbit/s; 12/16.
    QTest::newRow("1M at 80 MHz") << 0u << 11u << 4u << 5u << 80000000u << 1000000u << 750u;
    // 80 MHz / 112 = 714285.7 -> 714286.
    QTest::newRow("rate rounds to nearest")
        << 0u << 13u << 2u << 7u << 80000000u << 714286u << 875u;
    // Propagation segment counts before the sample point: (1+2+5)/10.
    QTest::newRow("propagation segment") << 2u << 5u << 2u << 4u << 16000000u << 400000u << 800u;
    // 7000/9 = 777.8 -> 778.
    QTest::newRow("sample point rounds") << 0u << 6u << 2u << 1u << 9000000u << 1000000u << 778u;
    // 4e9 / (385 x 1024) = 10146.1; 256000/385 = 664.9 -> 665; needs 64-bit arithmetic.
    QTest::newRow("large values") << 0u << 255u << 129u << 1024u << 4000000000u << 10146u << 665u;
    // A zero prescaler or zero clock must still write 0 to both outputs.
    QTest::newRow("prescaler 0") << 0u << 13u << 2u << 0u << 80000000u << 0u << 0u;
    QTest::newRow("clock 0") << 0u << 13u << 2u << 10u << 0u << 0u << 0u;
}

void TestGsUsbEvent::timingToRate()
{
    QFETCH(quint32, prop);
    QFETCH(quint32, phase1);
    QFETCH(quint32, phase2);
    QFETCH(quint32, brp);
    QFETCH(quint32, clock);
    // The fourth field stays 1 in every row, so no expected value depends on it. The outputs are
    // seeded with 123 and 456 to catch a call that leaves them alone.
    const gsusb_timing timing { prop, phase1, phase2, 1, brp };
    std::uint32_t bitrate = 123;
    std::uint32_t samplePoint = 456;
    gsusb_timing_to_rate(&timing, clock, &bitrate, &samplePoint);
    QTEST(quint32(bitrate), "bitrate");
    QTEST(quint32(samplePoint), "samplePoint");
}

// Null outputs must be accepted, and a null timing still writes 0 into outputs that are given.
void TestGsUsbEvent::timingToRateWithoutOutputs()
{
    const gsusb_timing timing = { 0, 13, 2, 1, 10 };
    gsusb_timing_to_rate(&timing, 80000000, nullptr, nullptr);
    std::uint32_t bitrate = 1;
    std::uint32_t samplePoint = 1;
    gsusb_timing_to_rate(nullptr, 80000000, &bitrate, &samplePoint);
    QCOMPARE(bitrate, 0u);
    QCOMPARE(samplePoint, 0u);
}

QTEST_GUILESS_MAIN(TestGsUsbEvent)
#include "tst_gsusbevent.moc"
