/*
 * Checks TraceReplay without a timer. prepare puts the position at 0 and the clock at the first
 * frame's time. tick(ms, factor) moves the clock on by ms × factor × 1000 µs and returns the
 * end-exclusive range of frames now due, meaning their time is at most the clock. Steps, rewind
 * and reset move the position and clock directly. speedFactor turns texts such as "2x" into
 * factors, and bad text gives 1.
 */
#include "../files/tracetestutil.h"
#include "tracereplay.h"

#include <QTest>

namespace {

std::deque<TraceEntry> framesAt(std::initializer_list<quint64> times)
{
    std::deque<TraceEntry> frames;
    for (quint64 t : times)
        frames.push_back(makeEntry(t, 0x100, Std, {}));
    return frames;
}

// The timer interval passed to every tick; the advance table below is this times the factor times
// 1000.
constexpr int kTickMs = 33;

} // namespace

class TestTraceReplay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void prepareStartsAtFirstFrame();
    void tickAdvance_data();
    void tickAdvance();
    void equalTimesAtFirstTick();
    void ticksReplayEachFrameOnce();
    void stepping();
    void resetForgets();
    void speedFactor_data();
    void speedFactor();
};

void TestTraceReplay::prepareStartsAtFirstFrame()
{
    TraceReplay replay;
    replay.prepare(framesAt({5000, 6000}));
    QCOMPARE(replay.frameCount(), 2);
    QCOMPARE(replay.position(), 0);
    // The clock starts at the first frame's time, not at 0.
    QCOMPARE(replay.clock(), quint64(5000));
    // An empty trace has clock 0, is already at the end, and a tick replays nothing.
    replay.prepare({});
    QCOMPARE(replay.clock(), quint64(0));
    QVERIFY(replay.atEnd());
    QVERIFY(replay.tick(kTickMs, 1.0).isEmpty());
}

void TestTraceReplay::tickAdvance_data()
{
    QTest::addColumn<QString>("speed");
    QTest::addColumn<quint64>("advanceUs");
    // 33 ms of timer interval times the factor, in whole microseconds.
    QTest::newRow("0.1x") << "0.1x" << quint64(3300);
    QTest::newRow("0.25x") << "0.25x" << quint64(8250);
    QTest::newRow("0.5x") << "0.5x" << quint64(16500);
    QTest::newRow("1x") << "1x" << quint64(33000);
    QTest::newRow("2x") << "2x" << quint64(66000);
    QTest::newRow("5x") << "5x" << quint64(165000);
    QTest::newRow("10x") << "10x" << quint64(330000);
}

void TestTraceReplay::tickAdvance()
{
    QFETCH(QString, speed);
    QFETCH(quint64, advanceUs);
    // Each row must be a speed that speedTexts offers, so every offered speed is covered.
    QVERIFY(TraceReplay::speedTexts().contains(speed));
    TraceReplay replay;
    // Frames just before, at and just after one tick's worth of time from the first.
    replay.prepare(framesAt({1000, 1000 + advanceUs - 1, 1000 + advanceUs, 1000 + advanceUs + 1}));
    // At 1x the clock goes from 1000 to 34000, so frames at 1000, 33999 and 34000 are due (range
    // 0-3) and the one at 34001 waits.
    const TraceReplay::Range range = replay.tick(kTickMs, TraceReplay::speedFactor(speed));
    QCOMPARE(replay.clock(), 1000 + advanceUs);
    QCOMPARE(range.first, 0);
    QCOMPARE(range.end, 3);
    QCOMPARE(replay.position(), 3);
    // The next tick picks up exactly the frame left over.
    const TraceReplay::Range next = replay.tick(kTickMs, TraceReplay::speedFactor(speed));
    QCOMPARE(next.first, 3);
    QCOMPARE(next.end, 4);
    QVERIFY(replay.atEnd());
}

void TestTraceReplay::equalTimesAtFirstTick()
{
    TraceReplay replay;
    replay.prepare(framesAt({777, 777, 777, 777, 777}));
    // Even at 0.1x the first tick replays all five frames at once, because they sit at the clock's
    // starting time.
    const TraceReplay::Range range = replay.tick(kTickMs, 0.1);
    QCOMPARE(range.first, 0);
    QCOMPARE(range.end, 5);
}

void TestTraceReplay::ticksReplayEachFrameOnce()
{
    std::deque<TraceEntry> frames;
    // That gives 1617 frames, the last at 1998992 µs.
    for (quint64 t = 0; t < 2000000; t += 1237)
        frames.push_back(makeEntry(t, 0x1, Std, {}));
    TraceReplay replay;
    replay.prepare(frames);
    int expectedNext = 0;
    int ticks = 0;
    while (!replay.atEnd()) {
        const quint64 before = replay.clock();
        const TraceReplay::Range range = replay.tick(kTickMs, 1.0);
        // Each tick's range starts where the previous one ended, so no frame is skipped or
        // replayed twice.
        QCOMPARE(range.first, expectedNext);
        expectedNext = range.end;
        // Every frame passed over is due, every frame left is not.
        for (int i = range.first; i < range.end; ++i)
            QVERIFY(frames[size_t(i)].time <= replay.clock());
        if (!replay.atEnd())
            QVERIFY(frames[size_t(replay.position())].time > replay.clock());
        // Every tick, including the last, moves the clock a full 33000 µs at 1x.
        QCOMPARE(replay.clock() - before, quint64(33000));
        ++ticks;
    }
    QCOMPARE(expectedNext, int(frames.size()));
    // 2 s of trace at 33 ms per tick.
    QCOMPARE(ticks, int((frames.back().time + 32999) / 33000));
    // At the end a tick moves nothing.
    const quint64 clockAtEnd = replay.clock();
    // Once at the end, even a 10x tick replays nothing and leaves the clock unchanged.
    QVERIFY(replay.tick(kTickMs, 10).isEmpty());
    QCOMPARE(replay.clock(), clockAtEnd);
}

void TestTraceReplay::stepping()
{
    TraceReplay replay;
    replay.prepare(framesAt({100, 200, 300}));
    // Stepping back at the start returns false.
    QVERIFY(!replay.stepBack()); // at position 0
    QCOMPARE(replay.position(), 0);

    // A forward step replays one frame and sets the clock to that frame's time.
    TraceReplay::Range r = replay.stepForward();
    QCOMPARE(r.first, 0);
    QCOMPARE(r.end, 1);
    QCOMPARE(replay.clock(), quint64(100));
    replay.stepForward();
    replay.stepForward();
    QCOMPARE(replay.position(), 3);
    QCOMPARE(replay.clock(), quint64(300));
    QVERIFY(replay.stepForward().isEmpty()); // at the end
    QCOMPARE(replay.position(), 3);

    QVERIFY(replay.stepBack());
    QCOMPARE(replay.position(), 2);
    QCOMPARE(replay.clock(), quint64(200)); // the last frame still replayed
    QVERIFY(replay.stepBack());
    QVERIFY(replay.stepBack());
    QCOMPARE(replay.position(), 0);
    // Back at the start the clock returns to the first frame's time, as after prepare.
    QCOMPARE(replay.clock(), quint64(100));
    replay.stepForward();
    // Rewind lands where stepping all the way back does.
    replay.rewind();
    QCOMPARE(replay.position(), 0);
    QCOMPARE(replay.clock(), quint64(100));
}

void TestTraceReplay::resetForgets()
{
    TraceReplay replay;
    replay.prepare(framesAt({100, 200}));
    replay.setPlaying(true);
    replay.stepForward();
    // Unlike rewind, reset also drops the frames, the clock and the playing flag.
    replay.reset();
    QCOMPARE(replay.frameCount(), 0);
    QCOMPARE(replay.position(), 0);
    QCOMPARE(replay.clock(), quint64(0));
    QVERIFY(!replay.isPlaying());
}

void TestTraceReplay::speedFactor_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("factor");
    QTest::newRow("0.1x") << "0.1x" << 0.1;
    QTest::newRow("10x") << "10x" << 10.0;
    // Text without a trailing x, not a number, zero, negative or empty all fall back to 1.
    QTest::newRow("no x") << "10" << 1.0;
    QTest::newRow("not a number") << "fastx" << 1.0;
    QTest::newRow("zero") << "0x" << 1.0;
    QTest::newRow("negative") << "-2x" << 1.0;
    QTest::newRow("empty") << "" << 1.0;
}

void TestTraceReplay::speedFactor()
{
    QFETCH(QString, text);
    QTEST(TraceReplay::speedFactor(text), "factor");
}

QTEST_GUILESS_MAIN(TestTraceReplay)
#include "tst_tracereplay.moc"
