// The trigger of a recording: which frames match a start or stop condition (identifier and
// format, data under a mask, a decoded signal compared with a value), what is written around
// them, the pre-trigger window and the post-trigger time.

#include "recordingtrigger.h"

#include <QTest>

// Lets SignalComparison be a column type: QTest::addColumn and QFETCH in signalCondition need the
// enum registered as a metatype.
Q_DECLARE_METATYPE(SignalComparison)

namespace {

// Builds a frame whose length is the size of data, byte by byte, with the given time; us defaults
// to 0 for the tests that do not look at time.
CanMessage frame(quint32 id, bool extended, const QByteArray &data, quint64 us = 0)
{
    CanMessage msg;
    msg.setId(id);
    msg.setExtended(extended);
    msg.setLength(quint8(data.size()));
    for (qsizetype i = 0; i < data.size(); ++i)
        msg.setByteAt(quint8(i), quint8(data[i]));
    msg.setTimestampUs(us);
    return msg;
}

// An enabled condition on identifier and format; with data and mask left empty, the "standard id"
// and "extended id" rows show it matches on identifier and format alone.
FrameCondition condition(
    quint32 id, bool extended = false, const QByteArray &data = {}, const QByteArray &mask = {})
{
    FrameCondition c;
    c.enabled = true;
    c.id = id;
    c.extended = extended;
    c.data = data;
    c.mask = mask;
    return c;
}

} // namespace

class TestRecordingTrigger : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void frameMatches_data();
    void frameMatches();
    void signalCondition_data();
    void signalCondition();
    void sequence_data();
    void sequence();
    void quietBusEndsPostTrigger();
    void preTriggerWindow_data();
    void preTriggerWindow();
};

// Each row pairs a condition with one frame and whether it matches; the payload 11 22 33 44 is the
// frame data of most rows.
void TestRecordingTrigger::frameMatches_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("mask");
    QTest::addColumn<quint32>("frameId");
    QTest::addColumn<bool>("frameExtended");
    QTest::addColumn<QByteArray>("frameData");
    QTest::addColumn<bool>("matches");
    const QByteArray none;
    const QByteArray payload = QByteArray::fromHex("11223344");
    QTest::newRow("standard id") << 0x123u << false << none << none << 0x123u << false << payload
                                 << true;
    QTest::newRow("other id") << 0x123u << false << none << none << 0x124u << false << payload
                              << false;
    QTest::newRow("extended frame, standard condition")
        << 0x123u << false << none << none << 0x123u << true << payload << false;
    QTest::newRow("standard frame, extended condition")
        << 0x123u << true << none << none << 0x123u << false << payload << false;
    QTest::newRow("extended id") << 0x18FEF100u << true << none << none << 0x18FEF100u << true
                                 << payload << true;
    // Byte 0: 0x11 & 0xF0 = 0x10, equal to 0x10 & 0xF0; bytes 1 and 2 have a zero mask; byte 3:
    // 0x44 & 0xFF = 0x44. So it matches.
    QTest::newRow("data under mask")
        << 0x123u << false << QByteArray::fromHex("10FF0044") << QByteArray::fromHex("F00000FF")
        << 0x123u << false << payload << true;
    // Only the last masked bit differs: 0x44 & 0x01 = 0 against 0x4F & 0x01 = 1.
    QTest::newRow("data differs under mask")
        << 0x123u << false << QByteArray::fromHex("1122334F") << QByteArray::fromHex("FFFFFF01")
        << 0x123u << false << payload << false;
    // Byte 0 differs but its mask is zero; byte 1 has bit 0 set in both.
    QTest::newRow("one bit under mask")
        << 0x123u << false << QByteArray::fromHex("0001") << QByteArray::fromHex("0001") << 0x123u
        << false << QByteArray::fromHex("FE01") << true;
    // The five-byte mask is all zero, yet the four-byte frame fails: a frame shorter than the
    // condition's data never matches.
    QTest::newRow("frame shorter than mask")
        << 0x123u << false << QByteArray::fromHex("1122334400") << QByteArray::fromHex("0000000000")
        << 0x123u << false << payload << false;
    QTest::newRow("right data, wrong id")
        << 0x123u << false << payload << QByteArray::fromHex("FFFFFFFF") << 0x321u << false
        << payload << false;
}

// Besides the row's result, the same frame is checked against the condition switched off and
// against the same bytes marked as an error frame; neither may match.
void TestRecordingTrigger::frameMatches()
{
    QFETCH(quint32, id);
    QFETCH(bool, extended);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, mask);
    QFETCH(quint32, frameId);
    QFETCH(bool, frameExtended);
    QFETCH(QByteArray, frameData);
    QFETCH(bool, matches);
    const FrameCondition c = condition(id, extended, data, mask);
    QCOMPARE(c.matches(frame(frameId, frameExtended, frameData)), matches);
    // A condition that is off matches nothing; neither does an error frame.
    FrameCondition off = c;
    off.enabled = false;
    QVERIFY(!off.matches(frame(frameId, frameExtended, frameData)));
    CanMessage error = frame(frameId, frameExtended, frameData);
    error.setErrorFrame(true);
    QVERIFY(!c.matches(error));
}

void TestRecordingTrigger::signalCondition_data()
{
    QTest::addColumn<SignalComparison>("comparison");
    QTest::addColumn<double>("value");
    // Compared as signal, operator, value: 50 < 50.5 holds, 50 < 50 does not.
    QTest::addColumn<bool>("matches"); // the signal holds 50 (raw 100, factor 0.5)
    QTest::newRow("< above") << SignalComparison::Less << 50.5 << true;
    QTest::newRow("< equal") << SignalComparison::Less << 50.0 << false;
    QTest::newRow("<= equal") << SignalComparison::LessOrEqual << 50.0 << true;
    QTest::newRow("<= below") << SignalComparison::LessOrEqual << 49.5 << false;
    QTest::newRow("== equal") << SignalComparison::Equal << 50.0 << true;
    QTest::newRow("== other") << SignalComparison::Equal << 50.5 << false;
    QTest::newRow("!= other") << SignalComparison::NotEqual << 50.5 << true;
    QTest::newRow("!= equal") << SignalComparison::NotEqual << 50.0 << false;
    QTest::newRow(">= equal") << SignalComparison::GreaterOrEqual << 50.0 << true;
    QTest::newRow(">= above") << SignalComparison::GreaterOrEqual << 50.5 << false;
    QTest::newRow("> below") << SignalComparison::Greater << 49.5 << true;
    QTest::newRow("> equal") << SignalComparison::Greater << 50.0 << false;
}

void TestRecordingTrigger::signalCondition()
{
    QFETCH(SignalComparison, comparison);
    QFETCH(double, value);
    QFETCH(bool, matches);
    DbcSignal speed;
    speed.name = QStringLiteral("Speed");
    // Frame FF 64 puts 0x64 = 100 in this byte, and 100 × 0.5 = 50; the 0xFF in byte 0 shows that
    // bits outside the signal do not leak in.
    speed.startBit = 8; // the second byte, Intel order
    speed.bitLength = 8;
    speed.factor = 0.5;
    FrameCondition c = condition(0x200);
    c.signalName = speed.name;
    c.signal = speed;
    c.comparison = comparison;
    c.value = value;
    QCOMPARE(c.matches(frame(0x200, false, QByteArray::fromHex("FF64"))), matches);
    // Another identifier never matches, whatever its bytes; a frame too short for the signal
    // neither.
    QVERIFY(!c.matches(frame(0x201, false, QByteArray::fromHex("FF64"))));
    // One byte covers bits 0 to 7 only, so the signal at bits 8 to 15 cannot be decoded and the
    // condition fails.
    QVERIFY(!c.matches(frame(0x200, false, QByteArray::fromHex("FF"))));
}

// Frame i has time 1 s + 10 ms × i; the written string gives one flag per frame, in order.
void TestRecordingTrigger::sequence_data()
{
    QTest::addColumn<bool>("startOn"); // start on 0x100
    QTest::addColumn<quint32>("stopId"); // 0: no stop frame
    QTest::addColumn<qint64>("postUs");
    // One frame each 10 ms: its identifier; the frames written, as a string of 0/1.
    QTest::addColumn<QList<quint32>>("ids");
    QTest::addColumn<QString>("written");
    QTest::addColumn<int>("startedAt"); // -1: none
    QTest::addColumn<int>("finalState");
    using S = RecordingTrigger::State;
    QTest::newRow("waits for the start frame")
        << true << 0u << qint64(0) << QList<quint32> { 1, 2, 0x100, 3, 0x100, 4 } << "001111" << 2
        << int(S::Recording);
    QTest::newRow("never started")
        << true << 0u << qint64(0) << QList<quint32> { 1, 2, 3 } << "000" << -1 << int(S::Waiting);
    QTest::newRow("no start frame: records at once, until the stop frame")
        << false << 0x200u << qint64(0) << QList<quint32> { 1, 0x200, 3 } << "110" << -1
        << int(S::Done);
    // Stop at index 1 (1.010 s) plus 25 ms gives 1.035 s: frames at 1.020 and 1.030 s are written,
    // 1.040 s is not.
    QTest::newRow("post-trigger: 25 ms after the stop frame")
        << true << 0x200u << qint64(25'000) << QList<quint32> { 0x100, 0x200, 1, 2, 3, 4 }
        << "111100" << 0 << int(S::Done);
    // Stop at 1.010 s plus 20 ms is 1.030 s exactly, and the frame at that time is written: the
    // end bound is inclusive.
    QTest::newRow("post-trigger to the microsecond: the frame 20 ms later is in")
        << true << 0x200u << qint64(20'000) << QList<quint32> { 0x100, 0x200, 1, 2, 3 } << "11110"
        << 0 << int(S::Done);
    // Before the start the stop frame is ignored; the 0x200 at index 3 is the one that stops, and
    // is itself written.
    QTest::newRow("stop frame before the start frame counts not")
        << true << 0x200u << qint64(0) << QList<quint32> { 0x200, 0x100, 1, 0x200, 2 } << "01110"
        << 1 << int(S::Done);
    QTest::newRow("a second start frame starts nothing again")
        << true << 0x200u << qint64(0) << QList<quint32> { 0x100, 0x200, 0x100, 1 } << "1100" << 0
        << int(S::Done);
    // Index 1 starts and stops at 1.010 s, deadline 1.025 s: 1.020 s is in, 1.030 s is out.
    QTest::newRow("start and stop on the same frame, 15 ms after")
        << true << 0x100u << qint64(15'000) << QList<quint32> { 1, 0x100, 2, 3, 4 } << "01100" << 1
        << int(S::Done);
}

void TestRecordingTrigger::sequence()
{
    QFETCH(bool, startOn);
    QFETCH(quint32, stopId);
    QFETCH(qint64, postUs);
    QFETCH(QList<quint32>, ids);
    QFETCH(QString, written);
    QFETCH(int, startedAt);
    QFETCH(int, finalState);
    RecordingTriggerSettings settings;
    if (startOn)
        settings.start = condition(0x100);
    if (stopId != 0)
        settings.stop = condition(stopId);
    settings.postTriggerUs = postUs;
    RecordingTrigger trigger(settings);
    // Spaces in an expected string are dropped, so rows may group their flags.
    written.remove(QLatin1Char(' '));
    QString seen;
    int started = -1;
    for (int i = 0; i < ids.size(); ++i) {
        const RecordingTrigger::Step step
            = trigger.feed(frame(ids.at(i), false, QByteArray(8, '\0'), 1'000'000 + 10'000 * i));
        seen += step.write ? QLatin1Char('1') : QLatin1Char('0');
        // started must come at most once; a second start step would fail the QCOMPARE against -1.
        if (step.started) {
            QCOMPARE(started, -1);
            started = i;
        }
    }
    QCOMPARE(seen, written);
    QCOMPARE(started, startedAt);
    QCOMPARE(int(trigger.state()), finalState);
}

// Start and stop on the same frame, then no frame at all: the time now ends the recording.
void TestRecordingTrigger::quietBusEndsPostTrigger()
{
    // With no frame after the trigger, only expired() can end the post-trigger time.
    RecordingTriggerSettings settings;
    settings.start = condition(0x7FF);
    settings.stop = condition(0x7FF);
    settings.postTriggerUs = 2'000'000;
    RecordingTrigger trigger(settings);
    // Before any start there is no deadline, so even a late time does not expire.
    QVERIFY(!trigger.expired(5'000'000));
    const RecordingTrigger::Step step = trigger.feed(frame(0x7FF, false, {}, 1'000'000));
    QVERIFY(step.write && step.started);
    QCOMPARE(trigger.state(), RecordingTrigger::State::Stopping);
    // Trigger at 1 s plus 2 s gives 3 s; like the frame bound, 3'000'000 is still inside and the
    // next microsecond is past it.
    QVERIFY(!trigger.expired(3'000'000));
    QVERIFY(trigger.expired(3'000'001));
    QCOMPARE(trigger.state(), RecordingTrigger::State::Done);
    // Once Done, nothing is written, even a frame whose time lies before the old deadline.
    QVERIFY(!trigger.feed(frame(1, false, {}, 2'000'000)).write);
}

// Each row gives the pre-trigger length, the trigger time and the expected start of the window:
// trigger minus length, never below zero.
void TestRecordingTrigger::preTriggerWindow_data()
{
    QTest::addColumn<qint64>("preUs");
    QTest::addColumn<quint64>("triggerUs");
    QTest::addColumn<quint64>("fromUs");
    QTest::newRow("none") << qint64(0) << quint64(5'000'000) << quint64(5'000'000);
    QTest::newRow("two seconds") << qint64(2'000'000) << quint64(5'000'000) << quint64(3'000'000);
    QTest::newRow("all there is") << qint64(5'000'000) << quint64(5'000'000) << quint64(0);
    // 5 s − 9 s would be negative; the window starts at 0 instead.
    QTest::newRow("longer than the clock") << qint64(9'000'000) << quint64(5'000'000) << quint64(0);
}

void TestRecordingTrigger::preTriggerWindow()
{
    QFETCH(qint64, preUs);
    QFETCH(quint64, triggerUs);
    QFETCH(quint64, fromUs);
    RecordingTriggerSettings settings;
    settings.start = condition(0x100);
    settings.preTriggerUs = preUs;
    RecordingTrigger trigger(settings);
    // An extended frame with the start identifier, one microsecond earlier, must not start, so the
    // start time comes from the matching standard frame.
    QVERIFY(!trigger.feed(frame(0x100, true, {}, triggerUs - 1)).started);
    QVERIFY(trigger.feed(frame(0x100, false, {}, triggerUs)).started);
    QCOMPARE(trigger.startUs(), triggerUs);
    QCOMPARE(trigger.preTriggerFromUs(), fromUs);
}

QTEST_GUILESS_MAIN(TestRecordingTrigger)
#include "tst_recordingtrigger.moc"
