/*
 * Tests the CSV trace writer against the trace reader and against exact expected text. Every kind
 * of frame is written by writeCsvTrace, read back by readTraceFile and compared entry by entry.
 * Single entries are checked against the literal header and line, and traceTimeText is checked on
 * boundary times. Two failure tests check that a failed open creates no file, and that a failed
 * write leaves the earlier file and no leftover beside it. Each test works inside its own
 * QTemporaryDir, so nothing it writes outlives it.
 */
#include "tracereader.h"
#include "tracetestutil.h"
#include "tracewriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

// One hour in microseconds (3600 × 1 000 000). Sample timestamps multiply it to reach hour fields
// of two, three and four digits.
constexpr quint64 kHourUs = 3600000000ull;

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // An unreadable file gives an empty array, so it never equals expected contents that are not
    // empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every kind of frame the trace records.
std::deque<TraceEntry> sampleFrames()
{
    // A 64-byte FD frame at 2 h plus 5 µs. Its bytes run 255, 254, … down to 192, so every
    // position holds a different value and a shifted or truncated payload shows.
    TraceEntry fd64 = makeEntry(2 * kHourUs + 5, 0x7FF, Fd, {});
    fd64.length = 64;
    for (int i = 0; i < 64; ++i)
        fd64.data[i] = quint8(255 - i);
    // The only sample given a host time, so the round trip covers a row with the host-time column
    // filled as well as rows without it.
    TraceEntry withHost = makeEntry(10, 0x123, Tx, {0x01, 0xFF});
    withHost.hostTime = 12;
    // The last two entries share their timestamp and identifier and differ only in the Tx flag and
    // data, so two rows that look alike must both survive.
    return {
        withHost,
        makeEntry(0, 0x000, Std, {}),
        makeEntry(1, 0x00000005, Ext, {0xAA}),
        makeEntry(2, 0x1FFFFFFF, Ext | Tx, {1, 2, 3, 4, 5, 6, 7, 8}),
        makeEntry(3, 0x100, Rtr, {}, 3),
        makeEntry(4, 0x18DAF110, Ext | Rtr | Tx, {}, 0),
        fd64,
        makeEntry(25 * kHourUs, 0x0C4, Fd | Brs, {0x47, 0x94, 0x4E, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
        makeEntry(25 * kHourUs + 1, 0x00000000, Ext | Fd, {0x10}),
        makeEntry(1000 * kHourUs + 999999, 0x001, Err, {0x04, 0x00}),
        makeEntry(1000 * kHourUs + 999999, 0x001, Err | Tx, {}),
    };
}

} // namespace

// Qt Test fixture: each private slot runs as one test function, and each _data slot supplies the
// rows for the slot of the same name.
class TestTraceWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip();
    void lineTexts_data();
    void lineTexts();
    void rowTexts_data();
    void rowTexts();
    void openFailureLeavesNothing();
    void writeFailureKeepsOldFile();
};

void TestTraceWriter::roundTrip()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("round.csv");
    const std::deque<TraceEntry> frames = sampleFrames();
    // framesWritten must equal the input size (11 here), so no frame may be dropped silently.
    const TraceSaveResult saved = writeCsvTrace(path, frames);
    QVERIFY(saved.ok());
    QCOMPARE(saved.framesWritten, qint64(frames.size()));

    const TraceLoadResult loaded = readTraceFile(path);
    QVERIFY2(loaded.ok, qPrintable(loaded.error));
    // Reading back through the general reader checks that the written file is recognised as this
    // writer's format, not parsed as some other one.
    QCOMPARE(loaded.format, QStringLiteral("Orvalink trace CSV"));
    // Zero unreadable lines means every row the writer produced parses, not just enough of them to
    // rebuild the frames.
    QCOMPARE(loaded.unreadableLines, 0);
    QVERIFY(sameEntries(loaded.frames, QList<TraceEntry>(frames.begin(), frames.end())));
}

void TestTraceWriter::lineTexts_data()
{
    QTest::addColumn<TraceEntry>("entry");
    QTest::addColumn<QString>("line");
    // 1 h + 2 min + 3 s + 42 µs prints as 01:02:03.000042. A host time of 25 h prints as
    // 25:00:00.000000, so hours do not wrap at 24.
    TraceEntry host = makeEntry(kHourUs + 2 * 60000000ull + 3000000 + 42, 0x1A2, Tx, {0x01, 0xFF});
    host.hostTime = 25 * kHourUs;
    QTest::newRow("transmitted with host time and name")
        << host << "01:02:03.000042,25:00:00.000000,Tx,0X1A2,Engine,2.0,2,01 FF";
    QTest::newRow("extended received, no host time")
        << makeEntry(0, 0x18FEF100, Ext, {0xAB}) << "00:00:00.000000,,Rx,0X18FEF100,,2.0,1,AB";
    // Extended identifiers always print eight hex digits and standard ones three, so the width
    // alone tells the two apart.
    QTest::newRow("small extended identifier keeps 8 digits")
        << makeEntry(0, 0x5, Ext, {}) << "00:00:00.000000,,Rx,0X00000005,,2.0,0,";
    QTest::newRow("remote has a length and no data")
        << makeEntry(0, 0x7FF, Rtr, {}, 8) << "00:00:00.000000,,Rx,0X7FF,,RTR,8,";
    // Err wins over Fd in the Type column. The lookup names this standard 0x001 "Engine", so names
    // are looked up for error frames too.
    QTest::newRow("error frame with FD flag is ERR")
        << makeEntry(0, 0x1, Err | Fd, {0x04}) << "00:00:00.000000,,Rx,0X001,Engine,ERR,1,04";
    // 123 hours gives three hour digits: the two-digit width is a minimum, not a cap.
    QTest::newRow("hours past 99")
        << makeEntry(123 * kHourUs, 0x2, Fd | Brs, {}) << "123:00:00.000000,,Rx,0X002,,FD+BRS,0,";
}

void TestTraceWriter::lineTexts()
{
    QFETCH(TraceEntry, entry);
    QTemporaryDir dir;
    const QString path = dir.filePath("one.csv");
    // Names come from the lookup: only standard 0x1A2 and 0x001 have one.
    const TraceNameLookup names = [](quint32 id, bool extended) {
        // The extended flag is checked too, so an extended frame with the same number gets no
        // name.
        if (!extended && id == 0x1A2)
            return QStringLiteral("Engine");
        if (!extended && id == 0x001)
            return QStringLiteral("Engine");
        return QString();
    };
    QVERIFY(writeCsvTrace(path, {entry}, names).ok());
    // Splitting on '\n' leaves an empty element after the final line break, hence three parts for
    // one written entry.
    const QList<QByteArray> lines = readAll(path).split('\n');
    QCOMPARE(lines.size(), 3); // header, the line, and the empty rest after the last break
    QCOMPARE(lines[0], QByteArray("Time,HostTime,Direction,CAN-ID,Name,Type,Length,Data"));
    QTEST(QString::fromUtf8(lines[1]), "line");
    QCOMPARE(lines[2], QByteArray());
}

void TestTraceWriter::rowTexts_data()
{
    QTest::addColumn<quint64>("us");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << quint64(0) << "00:00:00.000000";
    // 3723000042 µs = 3723 s (3600 + 120 + 3) plus 42 µs.
    QTest::newRow("1 h 2 min 3 s 42 us") << quint64(3723000042ull) << "01:02:03.000042";
    QTest::newRow("exactly 25 hours") << quint64(90000000000ull) << "25:00:00.000000";
    // Largest quint64: 18446744073709 s remain after the 551615 µs. That is 5124095576 h, with 109
    // s = 1 min 49 s left over.
    QTest::newRow("largest value") << quint64(18446744073709551615ull) << "5124095576:01:49.551615";
}

void TestTraceWriter::rowTexts()
{
    QFETCH(quint64, us);
    QFETCH(QString, text);
    // "%02lld:%02lld:%02lld.%06lld" of hours, minutes, seconds and microseconds.
    QCOMPARE(traceTimeText(us), text);
}

void TestTraceWriter::openFailureLeavesNothing()
{
    QTemporaryDir dir;
    // The parent directories do not exist, so opening must fail; the writer is expected not to
    // create them.
    const QString path = dir.filePath("no/such/dir/trace.csv");
    const TraceSaveResult result = writeCsvTrace(path, sampleFrames());
    QCOMPARE(result.status, TraceSaveResult::OpenFailed);
    QVERIFY(!result.systemError.isEmpty());
    QCOMPARE(result.framesWritten, qint64(0));
    // A failed open must leave no file, not even an empty one.
    QVERIFY(!QFile::exists(path));
}

void TestTraceWriter::writeFailureKeepsOldFile()
{
#ifdef Q_OS_UNIX
    QTemporaryDir dir;
    const QString path = dir.filePath("kept.csv");
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Known earlier contents, to check they survive the failed save below.
        old.write("old contents\n");
    }
    std::deque<TraceEntry> many;
    // 20000 eight-byte frames make far more than 64 KiB of CSV text, so the size limit is hit part
    // way through.
    for (int i = 0; i < 20000; ++i)
        many.push_back(makeEntry(quint64(i), 0x100, Std, {1, 2, 3, 4, 5, 6, 7, 8}));

    // A file-size limit makes the disk "full" after 64 KiB, whoever runs the test.
    constexpr rlim_t kLimitBytes = 64 * 1024;
    rlimit saved{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. Ignoring it makes
    // the write fail with an error instead, which the writer has to report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = kLimitBytes;
    // Only the soft limit is lowered, and the hard limit is kept, so the original value can be set
    // back afterwards.
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    const TraceSaveResult result = writeCsvTrace(path, many);
    // Limit and handler are restored before any check, because a failing QCOMPARE returns from the
    // function and would otherwise leave them in place.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(result.status, TraceSaveResult::WriteFailed);
    QVERIFY(!result.systemError.isEmpty());
    // The old file must be byte for byte unchanged, so the target may not be truncated before the
    // whole trace has been written.
    QCOMPARE(readAll(path), QByteArray("old contents\n"));
    // No temporary file is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"kept.csv"});
#else
    // Without POSIX resource limits there is no portable way to make the disk fill up.
    QSKIP("needs a file-size limit");
#endif
}

// The .moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestTraceWriter)
#include "tst_tracewriter.moc"
