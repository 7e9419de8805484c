/*
 * Checks how ReplayController turns play, tick, step and stop actions into requests to the tab.
 * Each test prepares frames from framesAt. Requests logs the framesReached and redrawRequested
 * signals in order. The tests then compare that log with the controller's position, play state,
 * clock and timer. A gate set with setGate is asked once before play or a step, and a false answer
 * leaves everything unchanged. Stop does not consult it.
 */
#include "../files/tracetestutil.h"
#include "replaycontroller.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// One standard frame with id 0x100 and no data for each time, in microseconds, kept in the order
// given.
std::deque<TraceEntry> framesAt(std::initializer_list<quint64> times)
{
    std::deque<TraceEntry> frames;
    for (quint64 t : times)
        frames.push_back(makeEntry(t, 0x100, Std, {}));
    return frames;
}

// What the controller asked the tab to do, in order.
struct Requests
{
    explicit Requests(ReplayController &c)
    {
        QObject::connect(&c, &ReplayController::framesReached, &c, [this](TraceReplay::Range r) {
            // Ranges are end-exclusive: "replay 0-2" then "replay 2-3" cover three frames.
            log << QStringLiteral("replay %1-%2").arg(r.first).arg(r.end);
        });
        // The number is the new position after a step back or rewind; a stop sends -1.
        QObject::connect(&c, &ReplayController::redrawRequested, &c,
                         [this](qint64 n) { log << QStringLiteral("redraw %1").arg(n); });
    }
    QStringList log;
};

} // namespace

class TestReplayController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void playTicksAndStopsAtEnd();
    void playAtEndRewindsAndRedraws();
    void stepsAndStop();
    void gateRefusesPlayAndSteps_data();
    void gateRefusesPlayAndSteps();
    void speedFactor();
};

void TestReplayController::playTicksAndStopsAtEnd()
{
    ReplayController c;
    Requests requests(c);
    c.prepare(framesAt({0, 10000, 50000}));
    c.togglePlay();
    QVERIFY(c.state().isPlaying());
    QVERIFY(c.timer()->isActive());
    c.tick(); // clock 33 ms: frames at 0 and 10 ms
    c.tick(); // clock 66 ms: the frame at 50 ms, the end
    // The first tick reaches 33 ms, so frames at 0 and 10 ms are due; the second reaches 66 ms,
    // which covers the frame at 50 ms and ends the trace, so play and the timer stop.
    QCOMPARE(requests.log, (QStringList{"replay 0-2", "replay 2-3"}));
    QVERIFY(!c.state().isPlaying());
    QVERIFY(!c.timer()->isActive());
}

void TestReplayController::playAtEndRewindsAndRedraws()
{
    ReplayController c;
    Requests requests(c);
    c.prepare(framesAt({0}));
    // Stepping over the only frame leaves the state at the end.
    c.stepForward();
    QVERIFY(c.state().atEnd());
    // Play at the end first rewinds and asks for a redraw at 0, so there is something left to
    // play.
    c.togglePlay();
    QCOMPARE(requests.log, (QStringList{"replay 0-1", "redraw 0"}));
    QCOMPARE(c.state().position(), 0);
    QVERIFY(c.state().isPlaying());
    c.togglePlay();
    QVERIFY(!c.state().isPlaying());
}

void TestReplayController::stepsAndStop()
{
    ReplayController c;
    Requests requests(c);
    QSignalSpy changed(&c, &ReplayController::stateChanged);
    c.prepare(framesAt({0, 1000, 2000}));
    c.stepForward();
    c.stepForward();
    c.stepBack();
    c.stop();
    // Two forward steps replay frames 0 and 1, the step back redraws at 1, and stop redraws at -1
    // and returns to 0.
    QCOMPARE(requests.log, (QStringList{"replay 0-1", "replay 1-2", "redraw 1", "redraw -1"}));
    QCOMPARE(c.state().position(), 0);
    QCOMPARE(changed.size(), 5); // prepare and every action
    // Step back at the start asks for nothing.
    c.stepBack();
    QCOMPARE(requests.log.size(), 4);
}

void TestReplayController::gateRefusesPlayAndSteps_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("play") << "play";
    QTest::newRow("step forward") << "forward";
    QTest::newRow("step back") << "back";
}

void TestReplayController::gateRefusesPlayAndSteps()
{
    QFETCH(QString, action);
    ReplayController c;
    Requests requests(c);
    c.prepare(framesAt({0, 1000}));
    // Moving to position 1 first gives step back somewhere to go, so an unchanged position shows
    // the refusal.
    c.stepForward();
    requests.log.clear();
    int asked = 0;
    // The counter proves the gate is asked exactly once for each refused action.
    c.setGate([&asked] {
        ++asked;
        return false;
    });
    if (action == QLatin1String("play"))
        c.togglePlay();
    else if (action == QLatin1String("forward"))
        c.stepForward();
    else
        c.stepBack();
    QCOMPARE(asked, 1);
    QVERIFY(requests.log.isEmpty());
    QCOMPARE(c.state().position(), 1);
    QVERIFY(!c.timer()->isActive());
    // Stop is never refused.
    c.stop();
    // Stop only redraws and leaves the gate count at 1.
    QCOMPARE(requests.log, QStringList{"redraw -1"});
    QCOMPARE(asked, 1);
}

void TestReplayController::speedFactor()
{
    ReplayController c;
    c.prepare(framesAt({0, 1000000}));
    // A factor of 10 makes one 33 ms tick move the clock 330000 µs from the first frame at 0.
    c.setSpeedFactor(10);
    c.togglePlay();
    c.tick();
    QCOMPARE(c.state().clock(), quint64(330000));
    // Not a positive factor: 1.
    c.setSpeedFactor(0);
    c.tick();
    // 330000 + 33000 = 363000, so a factor of 0 advances as 1x does.
    QCOMPARE(c.state().clock(), quint64(363000));
}

QTEST_GUILESS_MAIN(TestReplayController)
#include "tst_replaycontroller.moc"
