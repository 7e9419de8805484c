/*
 * Exercises Backend through its singleton and through local instances. It covers the measurement
 * clock with fake wall and monotonic sources, the start and stop signals, driver and interface
 * lists, DBC loading with its log lines and refusals, the display filter, and log delivery across
 * threads. Clock tests inject two global atomics through setClockSources, and init resets them
 * before every test function so each test starts from the same readings. DBC tests write small
 * files into one temporary directory that lives as long as the test object. Each expected log
 * signal is paired with QTest::ignoreMessage for the debug line the backend also prints.
 */
#include "backend.h"
#include "candriver.h"
#include "caninterface.h"
#include "stubinterface.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

namespace {

// A clock the test moves by hand.
std::atomic<qint64> fakeWallMs{0};
// Counts nanoseconds for the monotonic source, while fakeWallMs above counts milliseconds for the
// wall source, as the clock tests' arithmetic shows.
std::atomic<qint64> fakeMonotonicNs{0};
// Plain functions that load the atomics, so they can be handed to setClockSources as the backend's
// clock readers.
qint64 readFakeWall() { return fakeWallMs; }
qint64 readFakeMonotonic() { return fakeMonotonicNs; }

// A driver whose rescan only appends its label to a shared list and reports false. This lets the
// test see which drivers updateInterfaceList asked, and in what order.
class StubDriver : public CanDriver
{
public:
    StubDriver(Backend *backend, QStringList *rescans, QString label)
        : CanDriver(backend), rescans(rescans), label(std::move(label))
    {
    }
    QString name() const override { return label; }
    bool rescan() override
    {
        rescans->append(label);
        return false;
    }
    QStringList *rescans;
    QString label;
};

// Writes the bytes to a file in the directory and returns its path. A failed open or a short write
// aborts the run with qFatal.
QString writeFile(QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Twelve messages and three lines the reader cannot take.
QByteArray twelveMessagesThreeUnread()
{
    QByteArray text;
    // Twelve well-formed BO_ lines, each an 8-byte message with identifier i. Three lines follow
    // that the warning counts as skipped: a BO_ with no length, a stray SG_, and a VAL_ for an
    // undefined message.
    for (int i = 1; i <= 12; ++i)
        text += "BO_ " + QByteArray::number(i) + " M" + QByteArray::number(i) + ": 8 X\n";
    text += "BO_ 99 Broken: X\n";
    text += " SG_ bad line\n";
    text += "VAL_ 500 Nothing 1 \"x\" ;\n";
    return text;
}

} // namespace

class TestBackend : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void instanceIsSingle();
    void clockBeforeFirstMeasurement();
    void clockAfterStartIgnoresWallJumps();
    void doubleStartRefused();
    void stopWhenIdleRefused();
    void destructorEndsMeasurement();
    void driverLists();
    void loadWithUnreadLines();
    void loadClean();
    void duplicateIdentifierWarnedOnce();
    void refusedFileKeepsDatabase_data();
    void refusedFileKeepsDatabase();
    void unload();
    void messageNameByFormat();
    void setDisplayFilterAlwaysEmits();
    void logLineFormat_data();
    void logLineFormat();
    void logFromAnotherThread();

private:
    QTemporaryDir dir;
};

void TestBackend::init()
{
    // Resets the shared fake clocks before every test function, since the clock tests move them
    // and the globals outlive each test.
    fakeWallMs = 1'700'000'000'123;
    fakeMonotonicNs = 5'000'000'000;
}

void TestBackend::instanceIsSingle()
{
    Backend *a = Backend::instance();
    QVERIFY(a);
    QCOMPARE(Backend::instance(), a);
    // The three types must also be known to the meta-type system by name once the instance exists.
    QVERIFY(QMetaType::fromName("log_level_t").isValid());
    QVERIFY(QMetaType::fromName("CanMessage").isValid());
    QVERIFY(QMetaType::fromName("FilterSet").isValid());
}

void TestBackend::clockBeforeFirstMeasurement()
{
    Backend backend;
    backend.setClockSources(readFakeWall, readFakeMonotonic);
    // Before any start, the base is 0 and time since start follows the fake monotonic reading from
    // setup.
    QCOMPARE(backend.getUsecsAtMeasurementStart(), quint64(0));
    QCOMPARE(backend.getUsecsSinceMeasurementStart(), quint64(0));
    fakeMonotonicNs += 2'500'999; // 2500.999 us later
    // 2'500'999 ns is 2500.999 us, and the result is truncated, not rounded, to 2500.
    QCOMPARE(backend.getUsecsSinceMeasurementStart(), quint64(2500));
    QCOMPARE(backend.currentTimestampUs(), quint64(2500));
    QVERIFY(!backend.isMeasurementRunning());
}

void TestBackend::clockAfterStartIgnoresWallJumps()
{
    Backend backend;
    backend.setClockSources(readFakeWall, readFakeMonotonic);
    // Monotonic time that passes before the start must not appear in time since start, which is 0
    // right after it.
    fakeMonotonicNs += 7'000'000;
    QSignalSpy begin(&backend, &Backend::beginMeasurement);
    QVERIFY(backend.startMeasurement());
    QCOMPARE(begin.count(), 1);
    QVERIFY(backend.isMeasurementRunning());
    // Millisecond resolution for the base.
    QCOMPARE(backend.getUsecsAtMeasurementStart(), quint64(1'700'000'000'123'000));
    QCOMPARE(backend.getUsecsSinceMeasurementStart(), quint64(0));

    fakeMonotonicNs += 1'000'000;       // 1 ms passes
    fakeWallMs -= 3'600'000;            // the wall clock is set back an hour
    // Current time is the base plus monotonic elapsed time, 1'700'000'000'123'000 + 1000 us,
    // whatever the wall clock now says. A further 500 us gives ...124'500, even after the wall
    // jumps forward.
    QCOMPARE(backend.currentTimestampUs(), quint64(1'700'000'000'124'000));
    fakeWallMs += 7'200'000;            // and forward two
    fakeMonotonicNs += 500'000;
    QCOMPARE(backend.currentTimestampUs(), quint64(1'700'000'000'124'500));

    // Stop keeps the base and the timer: time goes on counting from the last start.
    QVERIFY(backend.stopMeasurement());
    fakeMonotonicNs += 1'000'000;
    // After the stop, another 1 ms still counts: 124'500 + 1000 = 125'500.
    QCOMPARE(backend.currentTimestampUs(), quint64(1'700'000'000'125'500));
}

void TestBackend::doubleStartRefused()
{
    Backend backend;
    backend.setClockSources(readFakeWall, readFakeMonotonic);
    QVERIFY(backend.startMeasurement());
    const quint64 base = backend.getUsecsAtMeasurementStart();
    fakeWallMs += 10'000;
    fakeMonotonicNs += 10'000'000;
    QSignalSpy begin(&backend, &Backend::beginMeasurement);
    // A second start returns false, emits nothing and keeps the first base. Elapsed time still
    // runs from the first start: 10'000'000 ns is 10'000 us.
    QVERIFY(!backend.startMeasurement());
    QCOMPARE(begin.count(), 0);
    QCOMPARE(backend.getUsecsAtMeasurementStart(), base);
    QCOMPARE(backend.getUsecsSinceMeasurementStart(), quint64(10'000));
}

void TestBackend::stopWhenIdleRefused()
{
    Backend backend;
    QSignalSpy end(&backend, &Backend::endMeasurement);
    // endMeasurement fires only on a real change from running to stopped, never for a stop while
    // idle.
    QVERIFY(!backend.stopMeasurement());
    QCOMPARE(end.count(), 0);
    QVERIFY(backend.startMeasurement());
    QVERIFY(backend.stopMeasurement());
    QCOMPARE(end.count(), 1);
    QVERIFY(!backend.stopMeasurement());
    QCOMPARE(end.count(), 1);
}

void TestBackend::destructorEndsMeasurement()
{
    int ended = 0;
    {
        Backend backend;
        // A backend destroyed while running emits endMeasurement once; one that was never started
        // emits nothing.
        connect(&backend, &Backend::endMeasurement, this, [&] { ++ended; });
        QVERIFY(backend.startMeasurement());
    }
    QCOMPARE(ended, 1);
    {
        Backend idle;
        connect(&idle, &Backend::endMeasurement, this, [&] { ++ended; });
    }
    QCOMPARE(ended, 1);
}

void TestBackend::driverLists()
{
    Backend backend;
    QStringList rescans;
    StubDriver first(&backend, &rescans, QStringLiteral("first"));
    StubDriver second(&backend, &rescans, QStringLiteral("second"));
    backend.addCanDriver(&first);
    backend.addCanDriver(&second);
    // Indexes follow the order in which the drivers were added.
    QCOMPARE(first.index(), 0);
    QCOMPARE(second.index(), 1);

    // Interfaces are added interleaved across the drivers, so the listing order below cannot come
    // from add order alone.
    auto *b1 = new StubInterface(&second);
    auto *a1 = new StubInterface(&first);
    auto *b2 = new StubInterface(&second);
    const quint16 idB1 = second.addInterface(b1);
    const quint16 idA1 = first.addInterface(a1);
    const quint16 idB2 = second.addInterface(b2);
    // Driver order first, then each driver's own order.
    QCOMPARE(backend.getInterfaceIdList(), (QList<quint16>{idA1, idB1, idB2}));
    QCOMPARE(backend.getInterfaceById(idB2), b2);
    QCOMPARE(backend.getInterfaceById(idA1), a1);
    // Id 0 and an id that no driver handed out both give nullptr.
    QCOMPARE(backend.getInterfaceById(0), nullptr);
    QCOMPARE(backend.getInterfaceById(quint16(idB2 + 100)), nullptr);

    backend.updateInterfaceList();
    // Each driver is rescanned once, in driver order, and a false from the first does not stop the
    // second.
    QCOMPARE(rescans, (QStringList{"first", "second"}));
}

void TestBackend::loadWithUnreadLines()
{
    Backend backend;
    const QString path = writeFile(dir, QStringLiteral("net.dbc"), twelveMessagesThreeUnread());
    QSignalSpy changed(&backend, &Backend::dbcChanged);
    QSignalSpy log(&backend, &Backend::onLogMessage);
    const QString text = QString::fromUtf8(
        "DBC: loaded net.dbc \u2014 12 messages, but 3 line(s) could not be read and were skipped");
    // The backend also prints each log line through qDebug as the bracketed level followed by the
    // quoted text. ignoreMessage expects that line and keeps it out of the test output.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("[ WARNING ] \"%1\"").arg(text)));
    QVERIFY(backend.loadDbc(path));
    QCOMPARE(changed.count(), 1);
    // Exactly one log message, at warning level, giving both the loaded message count and the
    // skipped line count.
    QCOMPARE(log.count(), 1);
    // Argument 0 of onLogMessage is the time, argument 1 the level and argument 2 the text.
    QCOMPARE(log.at(0).at(1).value<log_level_t>(), log_level_warning);
    QCOMPARE(log.at(0).at(2).toString(), text);
    QCOMPARE(backend.dbcPath(), path);
    QVERIFY(backend.hasDatabase());
}

void TestBackend::loadClean()
{
    Backend backend;
    const QString path = writeFile(dir, QStringLiteral("two.dbc"), "BO_ 1 A: 8 X\nBO_ 2 B: 8 X\n");
    QSignalSpy log(&backend, &Backend::onLogMessage);
    // A file with nothing skipped logs at info level and gives only the message count.
    QTest::ignoreMessage(QtDebugMsg, "[ INFO ] \"DBC: loaded two.dbc \u2014 2 messages\"");
    QVERIFY(backend.loadDbc(path));
    QCOMPARE(log.at(0).at(1).value<log_level_t>(), log_level_info);
    QCOMPARE(log.at(0).at(2).toString(), QString::fromUtf8("DBC: loaded two.dbc \u2014 2 messages"));
}

void TestBackend::duplicateIdentifierWarnedOnce()
{
    Backend backend;
    const QString path =
        writeFile(dir, QStringLiteral("dup.dbc"), "BO_ 1 A: 8 X\nBO_ 1 B: 8 X\nBO_ 1 C: 8 X\n");
    QSignalSpy log(&backend, &Backend::onLogMessage);
    // The file defines id 1 three times. The warning names the first two, A and B, and comes once
    // after the info line, so there are two log messages in all. The last definition, C, is what
    // the name lookup returns.
    const QString warning = QString::fromUtf8("DBC: dup.dbc \u2014 Message 0X001 is defined more "
                                              "than once (A, B); the last one is used");
    QTest::ignoreMessage(QtDebugMsg, "[ INFO ] \"DBC: loaded dup.dbc \u2014 3 messages\"");
    QTest::ignoreMessage(QtDebugMsg,
                         qPrintable(QStringLiteral("[ WARNING ] \"%1\"").arg(warning)));
    QVERIFY(backend.loadDbc(path));
    QCOMPARE(log.count(), 2);
    QCOMPARE(log.at(1).at(1).value<log_level_t>(), log_level_warning);
    QCOMPARE(log.at(1).at(2).toString(), warning);
    QCOMPARE(backend.messageName(1, false), QStringLiteral("C"));
}

void TestBackend::refusedFileKeepsDatabase_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    // A path in the temporary directory that is never written, so opening fails; this reason
    // carries the full path.
    const QString missing = dir.filePath(QStringLiteral("absent.dbc"));
    QTest::newRow("cannot open") << missing << QStringLiteral("Cannot open file: %1").arg(missing);
    // BO_ 9 Bad : X lacks a length field, so the file has no readable message; this reason names
    // only the file.
    QTest::newRow("no messages")
        << writeFile(dir, QStringLiteral("none.dbc"), "VERSION \"x\"\nBO_ 9 Bad : X\n")
        << QStringLiteral("no messages found in none.dbc");
}

void TestBackend::refusedFileKeepsDatabase()
{
    // A refused file leaves the database in use, its path and its names; the views are not told
    // of a change, only of the refusal and why.
    QFETCH(QString, path);
    QFETCH(QString, reason);
    Backend backend;
    // The good load's info line is matched by pattern, since only its level matters here.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^\\[ INFO \\]")));
    const QString good = writeFile(dir, QStringLiteral("good.dbc"), "VERSION \"3\"\nBO_ 7 G: 8 X\n");
    QVERIFY(backend.loadDbc(good));
    QSignalSpy changed(&backend, &Backend::dbcChanged);
    QSignalSpy failed(&backend, &Backend::dbcLoadFailed);
    QSignalSpy log(&backend, &Backend::onLogMessage);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^\\[ ERROR \\]")));
    // The refused load emits one error log prefixed with DBC:, one dbcLoadFailed carrying the bare
    // reason, and no dbcChanged.
    QVERIFY(!backend.loadDbc(path));
    QCOMPARE(log.count(), 1);
    QCOMPARE(log.at(0).at(1).value<log_level_t>(), log_level_error);
    QCOMPARE(log.at(0).at(2).toString(), QStringLiteral("DBC: %1").arg(reason));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), reason);
    QCOMPARE(backend.dbcLoadError(), reason);
    QCOMPARE(backend.dbcPath(), good);
    QVERIFY(backend.hasDatabase());
    QCOMPARE(backend.messageName(7, false), QStringLiteral("G"));
    QCOMPARE(backend.database().version(), QStringLiteral("3"));

    // The next good load, like an unload, forgets the refusal.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^\\[ INFO \\]")));
    // A later good load clears dbcLoadError, and so does an unload after a fresh refusal; after
    // the unload there is no database.
    QVERIFY(backend.loadDbc(good));
    QCOMPARE(backend.dbcLoadError(), QString());
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^\\[ ERROR \\]")));
    QVERIFY(!backend.loadDbc(path));
    backend.unloadDbc();
    QCOMPARE(backend.dbcLoadError(), QString());
    QVERIFY(!backend.hasDatabase());
}

void TestBackend::unload()
{
    Backend backend;
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^\\[ INFO \\]")));
    QVERIFY(backend.loadDbc(writeFile(dir, QStringLiteral("good.dbc"), "BO_ 7 G: 8 X\n")));
    QSignalSpy changed(&backend, &Backend::dbcChanged);
    backend.unloadDbc();
    QCOMPARE(changed.count(), 1);
    QVERIFY(!backend.hasDatabase());
    QCOMPARE(backend.dbcPath(), QString());
}

void TestBackend::messageNameByFormat()
{
    Backend backend;
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^\\[ INFO \\]")));
    // 2147484160 has bit 31 set, which DBC uses to mark an extended identifier; the remaining bits
    // are 0x200.
    QVERIFY(backend.loadDbc(writeFile(dir, QStringLiteral("fmt.dbc"),
                                      "BO_ 256 Std: 8 X\nBO_ 2147484160 Ext: 8 X\n")));
    // Names are looked up by identifier and frame format together: 0x100 exists only as standard
    // and 0x200 only as extended.
    QCOMPARE(backend.messageName(0x100, false), QStringLiteral("Std"));
    QCOMPARE(backend.messageName(0x100, true), QString());
    QCOMPARE(backend.messageName(0x200, true), QStringLiteral("Ext"));
    QCOMPARE(backend.messageName(0x200, false), QString());
}

void TestBackend::setDisplayFilterAlwaysEmits()
{
    Backend backend;
    // A fresh backend hides nothing: it has no rules and shows error frames.
    QVERIFY(backend.displayFilter().rules.isEmpty());
    QVERIFY(backend.displayFilter().showErrors);
    QSignalSpy changed(&backend, &Backend::displayFilterChanged);
    FilterSet filter;
    // Every call emits, even with a filter equal to the current one: three calls give three
    // signals.
    backend.setDisplayFilter(filter);
    QCOMPARE(changed.count(), 1);
    filter.rules.append(filter.newRule());
    filter.showErrors = false;
    backend.setDisplayFilter(filter);
    backend.setDisplayFilter(filter);
    QCOMPARE(changed.count(), 3);
    QCOMPARE(backend.displayFilter(), filter);
}

void TestBackend::logLineFormat_data()
{
    // Each level prints as its upper-case name in brackets, followed by the quoted text.
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("expected");
    QTest::newRow("debug") << int(log_level_debug) << "[ DEBUG ] \"hello\"";
    QTest::newRow("info") << int(log_level_info) << "[ INFO ] \"hello\"";
    QTest::newRow("warning") << int(log_level_warning) << "[ WARNING ] \"hello\"";
    QTest::newRow("error") << int(log_level_error) << "[ ERROR ] \"hello\"";
}

void TestBackend::logLineFormat()
{
    QFETCH(int, level);
    QFETCH(QString, expected);
    Backend backend;
    QSignalSpy log(&backend, &Backend::onLogMessage);
    // A fixed time shows that the first signal argument is the time passed in, not the time of the
    // call.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1234);
    QTest::ignoreMessage(QtDebugMsg, qPrintable(expected));
    backend.logMessage(when, log_level_t(level), QStringLiteral("hello"));
    QCOMPARE(log.count(), 1);
    QCOMPARE(log.at(0).at(0).toDateTime(), when);
    QCOMPARE(int(log.at(0).at(1).value<log_level_t>()), level);
}

void TestBackend::logFromAnotherThread()
{
    Backend backend;
    QObject receiver;
    QStringList received;
    QList<Qt::HANDLE> threads;
    // A queued connection to a receiver in the test thread, so the lambda runs from this thread's
    // event loop, which QTRY_COMPARE spins while it waits.
    connect(
        &backend, &Backend::onLogMessage, &receiver,
        [&](const QDateTime &, log_level_t, const QString &msg) {
            received.append(msg);
            threads.append(QThread::currentThreadId());
        },
        Qt::QueuedConnection);

    QTest::ignoreMessage(QtDebugMsg, "[ ERROR ] \"from the receive thread\"");
    // logMessage is called from a plain std::thread, not a QThread.
    std::thread worker([&backend] {
        backend.logMessage(QDateTime::currentDateTime(), log_level_error,
                           QStringLiteral("from the receive thread"));
    });
    // The worker is joined before the wait, so the signal has already been queued when the event
    // loop runs.
    worker.join();
    QTRY_COMPARE(received, QStringList{"from the receive thread"});
    // The slot ran in the test thread, not in the worker.
    QCOMPARE(threads.at(0), QThread::currentThreadId());
}

QTEST_GUILESS_MAIN(TestBackend)
#include "tst_backend.moc"
