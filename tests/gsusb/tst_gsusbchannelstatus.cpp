/*
 * Unit tests for GsUsbChannelStatus that feed it error reports built by report() and check the bus
 * state, the summary and advice text, and the counters it keeps. Each test makes a fresh status
 * and calls reset() first, then drives it through processErrorReport, noteGap, noteSendResult,
 * noteSendConfirmed, noteUnconfirmed or noteReceived. Repeated identical reports, repeated gaps
 * and runs of send failures ask for a log line only on the first of a run. resetBus() clears the
 * bus view and the memory of the last report but keeps the counters, which only reset() clears.
 */
#include "gsusbchannelstatus.h"

#include "gsusb.h"

#include <QTest>

namespace {

// An error report in the SocketCAN error-frame convention: class in the identifier bits,
// controller detail in data byte 1, device losses in byte 5, error counters in bytes 6 and 7.
gsusb_event report(uint32_t errorClass, uint8_t byte1 = 0, uint8_t byte5 = 0, uint8_t tx = 0,
                   uint8_t rx = 0)
{
    gsusb_event e;
    gsusb_frame_init(&e);
    // Marked as a received frame rather than an echo, with the error flag set, so the status takes
    // it as an error report.
    e.frame.echo_id = gsusb::kEchoIdReceived;
    e.frame.can_id = gsusb::kIdErrorFlag | errorClass;
    // A length of 8 keeps bytes 6 and 7, the error counters, inside the payload.
    e.frame.can_dlc = 8;
    e.frame.data[1] = byte1;
    e.frame.data[5] = byte5;
    e.frame.data[6] = tx;
    e.frame.data[7] = rx;
    return e;
}

// Error-class bits for the identifier. summaryOrder also uses 0x01 (sends abandoned) and 0x08
// (malformed frames) as plain numbers.
constexpr uint32_t kClassController = 0x04;
constexpr uint32_t kClassNoAck = 0x20;
constexpr uint32_t kClassBusOff = 0x40;

} // namespace

class TestGsUsbChannelStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void busOffRepeated();
    void warningThenBackToActive();
    void identicalReportsCountOnce();
    void deviceLosses();
    void receiveOverflow();
    void errorCountersReported();
    void summaryOrder_data();
    void summaryOrder();
    void gapLoggedOnce();
    void sendFailureRuns();
    void resetBusKeepsCounters();
};

void TestGsUsbChannelStatus::busOffRepeated()
{
    GsUsbChannelStatus s;
    s.reset();
    const gsusb_event busOff = report(kClassBusOff);
    QVERIFY(s.processErrorReport(busOff)); // the first report asks for the log line
    QCOMPARE(s.busState(), CanBusState::BusOff);
    QCOMPARE(s.errorSummary(), QStringLiteral("off the bus"));
    QVERIFY(s.errorAdvice().startsWith("The controller met too many errors"));
    QCOMPARE(s.errorCount(), 1u);
    // The same report again returns false, so no second log line, and it leaves the error count at
    // 1.
    QVERIFY(!s.processErrorReport(busOff));
    QCOMPARE(s.errorCount(), 1u);
    QCOMPARE(s.busState(), CanBusState::BusOff);
}

void TestGsUsbChannelStatus::warningThenBackToActive()
{
    GsUsbChannelStatus s;
    s.reset();
    // The controller class with detail 0x08 gives Warning, and the no-ack class chooses the
    // summary.
    s.processErrorReport(report(kClassController | kClassNoAck, 0x08));
    QCOMPARE(s.busState(), CanBusState::Warning);
    QCOMPARE(s.errorSummary(), QStringLiteral("nobody is acknowledging"));
    QVERIFY(s.errorAdvice().contains("\n\nOn a bus that is meant to have only this node"));
    // Detail 0x40 brings the state back to Active and clears both texts, but the report still
    // counts, so the total is 2.
    s.processErrorReport(report(kClassController, 0x40));
    QCOMPARE(s.busState(), CanBusState::Active);
    QCOMPARE(s.errorSummary(), QString());
    QCOMPARE(s.errorAdvice(), QString());
    QCOMPARE(s.errorCount(), 2u);
}

void TestGsUsbChannelStatus::identicalReportsCountOnce()
{
    GsUsbChannelStatus s;
    s.reset();
    s.processErrorReport(report(kClassController, 0x08, 0, 100, 5));
    s.processErrorReport(report(kClassController, 0x08, 0, 100, 5));
    QCOMPARE(s.errorCount(), 1u);
    // The receive counter in byte 7 is part of the fingerprint: changing it from 5 to 6 makes the
    // report new.
    s.processErrorReport(report(kClassController, 0x08, 0, 100, 6));
    QCOMPARE(s.errorCount(), 2u);
    // Bytes outside the fingerprint (0, 3, 4) do not make a report new.
    gsusb_event other = report(kClassController, 0x08, 0, 100, 6);
    other.frame.data[3] = 0x55;
    s.processErrorReport(other);
    QCOMPARE(s.errorCount(), 2u);
}

void TestGsUsbChannelStatus::deviceLosses()
{
    GsUsbChannelStatus s;
    s.reset();
    // Byte 5 = 0x0D raises all three loss counters. 0x08 alone then raises only the USB one, so
    // 0x08 is the USB-overrun bit.
    s.processErrorReport(report(0x00, 0, 0x0D));
    QCOMPARE(s.deviceBusOverrunCount(), 1u);
    QCOMPARE(s.deviceUsbOverrunCount(), 1u);
    QCOMPARE(s.deviceTxOverrunCount(), 1u);
    s.processErrorReport(report(0x00, 0, 0x08));
    QCOMPARE(s.deviceBusOverrunCount(), 1u);
    QCOMPARE(s.deviceUsbOverrunCount(), 2u);
    QCOMPARE(s.deviceTxOverrunCount(), 1u);
    // No state information: the bus state stays.
    QCOMPARE(s.busState(), CanBusState::Active);
}

void TestGsUsbChannelStatus::receiveOverflow()
{
    GsUsbChannelStatus s;
    s.reset();
    s.processErrorReport(report(kClassController, 0x01));
    QCOMPARE(s.rxOverrunCount(), 1u);
    // Class 0x08 with detail 0x01 does not count a receive overflow, because only the controller
    // class reads byte 1.
    s.processErrorReport(report(0x08, 0x01)); // not the controller class
    QCOMPARE(s.rxOverrunCount(), 1u);
}

void TestGsUsbChannelStatus::errorCountersReported()
{
    GsUsbChannelStatus s;
    s.reset();
    int32_t tx = -1, rx = -1;
    // No report has carried counters yet, so errorCounters returns false.
    QVERIFY(!s.errorCounters(tx, rx));
    // Detail 0x20 gives Passive. The counters come from bytes 6 and 7 as sent: 128 and 5.
    s.processErrorReport(report(kClassController, 0x20, 0, 128, 5));
    QVERIFY(s.errorCounters(tx, rx));
    QCOMPARE(tx, 128);
    QCOMPARE(rx, 5);
    QCOMPARE(s.busState(), CanBusState::Passive);
}

void TestGsUsbChannelStatus::summaryOrder_data()
{
    QTest::addColumn<uint32_t>("classes");
    QTest::addColumn<QString>("summary");
    // 0x69 is 0x40|0x20|0x08|0x01, so bus off outranks no-ack. 0x29 drops bus off, 0x09 drops
    // no-ack, and 0x06 names none of the summarised classes.
    QTest::newRow("bus off wins") << 0x69u << "off the bus";
    QTest::newRow("no ack over protocol") << 0x29u << "nobody is acknowledging";
    QTest::newRow("protocol") << 0x09u << "malformed frames";
    QTest::newRow("tx timeout") << 0x01u << "sends being abandoned";
    QTest::newRow("nothing named") << 0x06u << "";
}

void TestGsUsbChannelStatus::summaryOrder()
{
    QFETCH(uint32_t, classes);
    QFETCH(QString, summary);
    GsUsbChannelStatus s;
    s.reset();
    s.processErrorReport(report(classes));
    QCOMPARE(s.errorSummary(), summary);
    // Advice is present exactly when a summary is.
    QCOMPARE(s.errorAdvice().isEmpty(), summary.isEmpty());
}

void TestGsUsbChannelStatus::gapLoggedOnce()
{
    GsUsbChannelStatus s;
    s.reset();
    // The first gap asks for a log line and the second does not, but both are counted. After
    // reset() the next gap asks again.
    QVERIFY(s.noteGap());
    QVERIFY(!s.noteGap());
    QCOMPARE(s.rxGapCount(), 2u);
    s.reset();
    QCOMPARE(s.rxGapCount(), 0u);
    QVERIFY(s.noteGap());
}

void TestGsUsbChannelStatus::sendFailureRuns()
{
    GsUsbChannelStatus s;
    s.reset();
    // Only the first failure of a run asks for a line. A success ends the run, so the failure
    // after it asks again. All three failures count.
    QVERIFY(s.noteSendResult(false));
    QVERIFY(!s.noteSendResult(false));
    QVERIFY(!s.noteSendResult(true));
    QVERIFY(s.noteSendResult(false));
    QCOMPARE(s.txErrorCount(), 3u);
    // A frame handed over is sent only when the adapter confirms it; unconfirmed ones at the
    // end count as errors.
    QCOMPARE(s.txFrameCount(), 0u);
    s.noteSendConfirmed();
    QCOMPARE(s.txFrameCount(), 1u);
    // The four frames never confirmed are added as errors: 3 + 4 = 7.
    s.noteUnconfirmed(4);
    QCOMPARE(s.txErrorCount(), 7u);
}

void TestGsUsbChannelStatus::resetBusKeepsCounters()
{
    GsUsbChannelStatus s;
    s.reset();
    for (int i = 0; i < 1000; ++i)
        s.noteReceived();
    // A bus-off report with counters 200 and 1, after 1000 received frames.
    s.processErrorReport(report(kClassBusOff, 0, 0, 200, 1));
    s.resetBus();
    QCOMPARE(s.busState(), CanBusState::Active);
    QCOMPARE(s.errorSummary(), QString());
    QCOMPARE(s.rxFrameCount(), 1000u);
    QCOMPARE(s.errorCount(), 1u);
    // The last report is forgotten: the same report counts again.
    s.processErrorReport(report(kClassBusOff, 0, 0, 200, 1));
    QCOMPARE(s.errorCount(), 2u);
    s.reset();
    // reset() clears the frame counters that resetBus() kept.
    QCOMPARE(s.rxFrameCount(), 0u);
}

QTEST_GUILESS_MAIN(TestGsUsbChannelStatus)
#include "tst_gsusbchannelstatus.moc"
