// Recording straight to disk: parts split by size and by time with no frame lost or written
// twice, the ring of parts, what reaches the file before the recording ends, frames dropped and
// counted when the disk does not keep up, and a write error that stops the recording with the
// file so far readable.

#include "diskrecorder.h"
#include "independentcheck.h"
#include "tracereader.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QStandardPaths>
#include <QtEndian>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>

Q_DECLARE_METATYPE(TraceFormat)

namespace {

constexpr qint64 kStartUs = 1'781'600'000'000'000; // 2026-06-16, a wall clock time

// A clock the test moves.
struct FakeClock
{
    std::atomic<qint64> nowUs { kStartUs };
    DiskRecorder::WallClockUs function()
    {
        return [this] { return nowUs.load(); };
    }
};

// Frame n: identifier 0x100 + n % 16, its number in the first four bytes, n ms after start.
CanMessage numbered(quint32 n, bool fd = false)
{
    CanMessage msg;
    msg.setId(0x100 + n % 16);
    msg.setFd(fd);
    msg.setLength(fd ? 12 : 8);
    for (int i = 0; i < 4; ++i)
        msg.setByteAt(quint8(i), quint8(n >> (8 * i)));
    msg.setTimestampUs(quint64(kStartUs) + quint64(n) * 1000);
    return msg;
}

quint32 numberOf(const TraceEntry &e)
{
    return quint32(e.data[0]) | quint32(e.data[1]) << 8 | quint32(e.data[2]) << 16
        | quint32(e.data[3]) << 24;
}

RecordingSettings settingsFor(const QTemporaryDir &dir, const char *name, TraceFormat format,
                              qint64 splitBytes = 0, qint64 splitSeconds = 0)
{
    RecordingSettings settings;
    settings.folder = dir.path();
    settings.baseName = QString::fromLatin1(name);
    settings.format = format;
    settings.splitBytes = splitBytes;
    settings.splitSeconds = splitSeconds;
    return settings;
}

// Frames 0 to count - 1.
QList<CanMessage> numberedFrames(quint32 count)
{
    QList<CanMessage> frames;
    for (quint32 n = 0; n < count; ++n)
        frames << numbered(n);
    return frames;
}

// The parts in the folder, in part order.
QStringList partsIn(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    QStringList paths;
    for (const QString &name : names)
        paths << QDir(folder).filePath(name);
    return paths;
}

// Numbers of the frames of the files, in order; -1 when a file does not read.
QList<qint64> numbersIn(const QStringList &paths)
{
    QList<qint64> numbers;
    for (const QString &path : paths) {
        const TraceLoadResult r = readTraceFile(path);
        if (!r.ok)
            return { -1 };
        for (const TraceEntry &e : r.frames)
            numbers << numberOf(e);
    }
    return numbers;
}

QList<qint64> range(qint64 from, qint64 to)
{
    QList<qint64> list;
    for (qint64 n = from; n < to; ++n)
        list << n;
    return list;
}

// A file that fails every write once `limit` bytes were written, as a full disk does, or,
// while `held` is set, waits at each write until the gate opens.
class FaultyFile : public QFile
{
public:
    FaultyFile(const QString &path, qint64 limit, const std::atomic<bool> *held = nullptr,
               QSemaphore *gate = nullptr)
        : QFile(path), limit(limit), held(held), gate(gate)
    { }

protected:
    qint64 writeData(const char *data, qint64 size) override
    {
        if (held && held->load()) {
            gate->acquire();
            gate->release();
        }
        if (limit >= 0 && total + size > limit) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        total += size;
        return QFile::writeData(data, size);
    }

private:
    qint64 limit;
    const std::atomic<bool> *held;
    QSemaphore *gate;
    qint64 total = 0;
};

// Opens a FaultyFile unbuffered, so that every write reaches it.
std::unique_ptr<QIODevice> openFaulty(const QString &path, qint64 limit,
                                      const std::atomic<bool> *held = nullptr,
                                      QSemaphore *gate = nullptr)
{
    auto file = std::make_unique<FaultyFile>(path, limit, held, gate);
    if (!file->open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered))
        return nullptr;
    return file;
}

// A note in a file, after how many frames it stands.
struct Note
{
    qsizetype framesBefore = 0;
    QByteArray text;
    bool operator==(const Note &o) const { return framesBefore == o.framesBefore && text == o.text; }
};

char *toString(const Note &note)
{
    return qstrdup(QByteArray::number(note.framesBefore).append(": ").append(note.text).constData());
}

// The comment lines of an ASC or .trc file that hold a note, with the frame lines before them.
QList<Note> textNotes(const QByteArray &bytes, const QByteArray &commentPrefix)
{
    QList<Note> notes;
    qsizetype frames = 0;
    for (QByteArray line : bytes.split('\n')) {
        line = line.trimmed();
        if (line.startsWith(commentPrefix) && line.contains("frames dropped"))
            notes.append({ frames, line.mid(commentPrefix.size()) });
        else if (!line.isEmpty() && line.front() >= '0' && line.front() <= '9'
                 && (line.contains(" Rx ") || line.contains(" Tx ")))
            ++frames;
    }
    return notes;
}

// The text objects (APP_TEXT) of a BLF file with the CAN objects before them, walking the
// containers without this program's reader.
QList<Note> blfNotes(const QByteArray &file)
{
    auto get16 = [](const QByteArray &b, qsizetype at) {
        return qFromLittleEndian<quint16>(b.constData() + at);
    };
    auto get32 = [](const QByteArray &b, qsizetype at) {
        return qFromLittleEndian<quint32>(b.constData() + at);
    };
    QByteArray inner;
    qsizetype at = get32(file, 4); // past the file header
    while (true) {
        while (at < file.size() && at % 4 != 0 && file.mid(at, 4) != "LOBJ")
            ++at;
        if (at + 32 > file.size() || file.mid(at, 4) != "LOBJ")
            break;
        const quint32 size = get32(file, at + 8);
        if (get32(file, at + 12) == 10) { // LOG_CONTAINER
            const QByteArray payload = file.mid(at + 32, size - 32);
            if (get16(file, at + 16) == 2) {
                QByteArray sized(4, '\0');
                qToBigEndian<quint32>(get32(file, at + 24), sized.data());
                inner += qUncompress(sized + payload);
            } else {
                inner += payload;
            }
        }
        at += size + size % 4;
    }
    QList<Note> notes;
    qsizetype frames = 0;
    at = 0;
    while (at + 16 <= inner.size()) {
        if (inner.mid(at, 4) != "LOBJ") {
            ++at;
            continue;
        }
        const quint32 size = get32(inner, at + 8);
        const quint32 type = get32(inner, at + 12);
        const qsizetype body = at + get16(inner, at + 4);
        if (type == 1 || type == 86 || type == 100 || type == 101 || type == 73)
            ++frames;
        else if (type == 65)
            notes.append({ frames, inner.mid(body + 16, get32(inner, body + 8)) });
        at += size;
    }
    return notes;
}

// tshark's packets of a pcapng file: their comments as notes and the frame numbers.
bool tsharkRead(const QString &path, QList<Note> &notes, QList<quint32> &numbers, QString &error)
{
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (tshark.isEmpty()) {
        error = QStringLiteral("no tshark");
        return false;
    }
    QProcess p;
    // The payload stays with the data field: no heuristic dissector takes it.
    p.start(tshark, { "-r", path, "--disable-protocol", "autosar-nm", "--disable-protocol",
                      "signal_pdu", "--disable-protocol", "ipdum", "-T", "fields", "-E",
                      "separator=/t", "-e", "frame.comment", "-e", "data.data" });
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        error = QString::fromUtf8(p.readAllStandardError());
        return false;
    }
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split('\t');
        const QByteArray data = QByteArray::fromHex(fields.value(1));
        if (data.size() < 4) {
            error = QStringLiteral("no frame number in ") + QString::fromUtf8(line);
            return false;
        }
        if (!fields.at(0).isEmpty())
            notes.append({ numbers.size(), fields.at(0) });
        numbers << qFromLittleEndian<quint32>(data.constData());
    }
    return true;
}

} // namespace

class TestDiskRecorder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void splitsLoseNoFrame_data();
    void splitsLoseNoFrame();
    void ringKeepsTheNewestParts();
    void fileReadableWhileRecording_data();
    void fileReadableWhileRecording();
    void slowDiskDropsAndCounts();
    void droppedFramesMarkedAtTheGap_data();
    void droppedFramesMarkedAtTheGap();
    void armedRecordingWritesAroundTheTrigger_data();
    void armedRecordingWritesAroundTheTrigger();
    void diskFullStopsWithFileReadable();
    void folderGoneAtSplitStops();
    void refusesWhatCannotWork();
};

void TestDiskRecorder::splitsLoseNoFrame_data()
{
    QTest::addColumn<TraceFormat>("format");
    QTest::addColumn<qint64>("splitBytes");
    QTest::addColumn<qint64>("splitSeconds");
    QTest::addColumn<int>("minParts");
    QTest::addColumn<quint32>("frames"); // one a millisecond
    // BLF grows by whole containers of 128 KiB before compression.
    QTest::newRow("BLF by size")
        << TraceFormat::Blf << qint64(20'000) << qint64(0) << 3 << quint32(20'000);
    QTest::newRow("ASC by size")
        << TraceFormat::Asc << qint64(40'000) << qint64(0) << 3 << quint32(3000);
    QTest::newRow("candump by time")
        << TraceFormat::Candump << qint64(0) << qint64(1) << 3 << quint32(3000);
    QTest::newRow("pcapng by size and time")
        << TraceFormat::Pcapng << qint64(50'000) << qint64(1) << 3 << quint32(3000);
    QTest::newRow(".trc by time")
        << TraceFormat::PcanTrc << qint64(0) << qint64(1) << 3 << quint32(3000);
    QTest::newRow("CSV, no split")
        << TraceFormat::Csv << qint64(0) << qint64(0) << 1 << quint32(3000);
}

void TestDiskRecorder::splitsLoseNoFrame()
{
    QFETCH(TraceFormat, format);
    QFETCH(qint64, splitBytes);
    QFETCH(qint64, splitSeconds);
    QFETCH(int, minParts);
    QFETCH(quint32, frames);
    QTemporaryDir dir;
    FakeClock clock;
    DiskRecorder recorder(clock.function());
    const RecordingSettings settings = settingsFor(dir, "drive", format, splitBytes, splitSeconds);
    QString error;
    QVERIFY2(recorder.start(settings, &error), qPrintable(error));
    const quint32 kFrames = frames;
    for (quint32 n = 0; n < kFrames; n += 100) {
        QList<CanMessage> batch;
        for (quint32 k = n; k < n + 100; ++k)
            batch << numbered(k, format != TraceFormat::PcanTrc && k % 7 == 0);
        recorder.record(batch, n % 200 == 0);
    }
    recorder.stop();
    const RecordingStatus status = recorder.status();
    QCOMPARE(status.error, QString());
    QCOMPARE(status.frames, quint64(kFrames));
    QCOMPARE(status.dropped, quint64(0));
    QVERIFY(!status.running);

    const QStringList parts = partsIn(dir.path());
    QVERIFY2(parts.size() >= minParts, qPrintable(parts.join(' ')));
    QCOMPARE(recorder.takeClosedParts(), parts);
    // Every frame once, in order, across the parts.
    QCOMPARE(numbersIn(parts), range(0, kFrames));
    const QRegularExpression name(QStringLiteral(
        "drive_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d_part(\\d{3})\\.%1$")
                                      .arg(traceFormatInfo(format).suffixes.first()));
    for (int i = 0; i < parts.size(); ++i) {
        const QRegularExpressionMatch m = name.match(parts.at(i));
        QVERIFY2(m.hasMatch(), qPrintable(parts.at(i)));
        QCOMPARE(m.captured(1).toInt(), i + 1);
    }
    // A part split by time spans no more than its length.
    if (splitSeconds > 0) {
        for (const QString &path : parts) {
            const TraceLoadResult r = readTraceFile(path);
            QVERIFY(!r.frames.empty());
            QVERIFY(r.frames.back().time - r.frames.front().time
                    < quint64(splitSeconds) * 1'000'000);
        }
    }
}

void TestDiskRecorder::ringKeepsTheNewestParts()
{
    QTemporaryDir dir;
    FakeClock clock;
    DiskRecorder recorder(clock.function());
    RecordingSettings settings = settingsFor(dir, "bench", TraceFormat::Candump, 0, 1);
    settings.ringFiles = 2;
    QVERIFY(recorder.start(settings, nullptr));
    recorder.record(numberedFrames(5000), false);
    recorder.stop();
    const QStringList parts = partsIn(dir.path());
    QCOMPARE(parts.size(), 2);
    QVERIFY(parts.last().endsWith(QStringLiteral("_part005.log")));
    // The newest two seconds, whole.
    QCOMPARE(numbersIn(parts), range(3000, 5000));
}

void TestDiskRecorder::fileReadableWhileRecording_data()
{
    QTest::addColumn<TraceFormat>("format");
    for (TraceFormat f : { TraceFormat::Blf, TraceFormat::Asc, TraceFormat::Pcapng,
                           TraceFormat::PcanTrc, TraceFormat::Candump, TraceFormat::Csv })
        QTest::newRow(qPrintable(traceFormatInfo(f).name)) << f;
}

// A recording the process never closes (killed, power gone) reads up to its last checkpoint:
// the file is read while the recorder still holds it open.
void TestDiskRecorder::fileReadableWhileRecording()
{
    QFETCH(TraceFormat, format);
    QTemporaryDir dir;
    FakeClock clock;
    DiskRecorder recorder(clock.function());
    QVERIFY(recorder.start(settingsFor(dir, "crash", format), nullptr));
    recorder.record(numberedFrames(500), false);
    QTRY_COMPARE(recorder.status().frames, quint64(500));
    clock.nowUs += DiskRecorder::kCheckpointUs;
    const QString path = recorder.status().filePath;
    QTRY_COMPARE(numbersIn({ path }), range(0, 500));
    QVERIFY(recorder.isRunning());
    recorder.stop();
    QCOMPARE(numbersIn({ path }), range(0, 500));
}

// The writer is held at its first write: the queue fills, and what does not fit is dropped
// and counted; every frame is either written or counted.
void TestDiskRecorder::slowDiskDropsAndCounts()
{
    QTemporaryDir dir;
    std::atomic<bool> held { false };
    QSemaphore gate;
    DiskRecorder recorder({}, [&](const QString &path) {
        return openFaulty(path, -1, &held, &gate);
    });
    QVERIFY(recorder.start(settingsFor(dir, "slow", TraceFormat::Candump), nullptr));
    // From now on the disk takes nothing until the gate opens: the writer holds at most one
    // queue's worth and a block of frames, the queue another, and the rest is dropped.
    held = true;
    const quint32 total = quint32(DiskRecorder::kQueueFrames) * 3;
    QList<CanMessage> batch;
    for (quint32 n = 0; n < total; ++n) {
        batch << numbered(n);
        if (batch.size() == 10'000) {
            recorder.record(batch, false);
            batch.clear();
        }
    }
    recorder.record(batch, false);
    QVERIFY(recorder.status().dropped > 0);
    gate.release();
    recorder.stop();
    const RecordingStatus status = recorder.status();
    QCOMPARE(status.error, QString());
    QCOMPARE(status.frames + status.dropped, quint64(total));
    const QList<qint64> numbers = numbersIn(partsIn(dir.path()));
    QCOMPARE(quint64(numbers.size()), status.frames);
    QVERIFY(std::is_sorted(numbers.cbegin(), numbers.cend()));
}

void TestDiskRecorder::droppedFramesMarkedAtTheGap_data()
{
    QTest::addColumn<TraceFormat>("format");
    QTest::addColumn<QString>("reader"); // the independent reader: python-can's kind or tshark
    QTest::addColumn<quint32>("after"); // frames recorded after the gap
    QTest::newRow("ASC") << TraceFormat::Asc << "asc" << 50u;
    QTest::newRow(".trc") << TraceFormat::PcanTrc << "trc" << 50u;
    QTest::newRow("BLF") << TraceFormat::Blf << "blf" << 50u;
    QTest::newRow("BLF, gap at the end") << TraceFormat::Blf << "blf" << 0u;
    QTest::newRow("pcapng") << TraceFormat::Pcapng << "tshark" << 50u;
    // No packet to carry the comment: a block of its own, which tshark reads past.
    QTest::newRow("pcapng, gap at the end") << TraceFormat::Pcapng << "tshark" << 0u;
    // No comment form that python-can's candump reader and our CSV reader take: no note.
    QTest::newRow("candump") << TraceFormat::Candump << "log" << 50u;
    QTest::newRow("CSV") << TraceFormat::Csv << "" << 50u;
}

// The disk holds the writer after the first frames; the queue fills and the frames that do not
// fit are dropped. The file holds, where they are missing, a note of how many, and
// every reader still reads every frame written.
void TestDiskRecorder::droppedFramesMarkedAtTheGap()
{
    QFETCH(TraceFormat, format);
    QFETCH(QString, reader);
    QFETCH(quint32, after);
    constexpr quint32 kFirst = 100;
    constexpr quint32 kQueue = 1000;
    constexpr quint32 kLost = 321;
    const quint32 kAfter = after;
    QTemporaryDir dir;
    FakeClock clock;
    std::atomic<bool> held { false };
    QSemaphore gate;
    DiskRecorder recorder(
        clock.function(), [&](const QString &path) { return openFaulty(path, -1, &held, &gate); },
        kQueue);
    QVERIFY(recorder.start(settingsFor(dir, "gap", format), nullptr));
    const QList<CanMessage> frames = numberedFrames(kFirst + kQueue + kLost + kAfter);
    recorder.record(frames.mid(0, kFirst), false);
    QTRY_COMPARE(recorder.status().frames, quint64(kFirst));
    // The next checkpoint waits at the disk; the frames that come meanwhile fill the queue.
    held = true;
    clock.nowUs += DiskRecorder::kCheckpointUs;
    recorder.record(frames.mid(kFirst, kQueue + kLost), false);
    QCOMPARE(recorder.status().dropped, quint64(kLost));
    held = false;
    gate.release();
    QTRY_COMPARE(recorder.status().frames, quint64(kFirst + kQueue));
    if (kAfter > 0)
        recorder.record(frames.mid(kFirst + kQueue + kLost), false);
    recorder.stop();
    const RecordingStatus status = recorder.status();
    QCOMPARE(status.error, QString());
    QCOMPARE(status.dropped, quint64(kLost));

    QList<qint64> expected = range(0, kFirst + kQueue);
    expected += range(kFirst + kQueue + kLost, kFirst + kQueue + kLost + kAfter);
    const QString path = status.filePath;
    const TraceLoadResult ours = readTraceFile(path);
    QVERIFY2(ours.ok, qPrintable(ours.error));
    QCOMPARE(ours.unreadableLines, 0);
    QCOMPARE(numbersIn({ path }), expected);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QByteArray text = DiskRecorder::droppedNote(kLost);
    QCOMPARE(text, QByteArray("321 frames dropped: the disk did not keep up"));
    const QList<Note> atTheGap { { qsizetype(kFirst + kQueue), text } };
    QList<quint32> independent;
    QString error;
    switch (format) {
    case TraceFormat::Asc:
        QCOMPARE(textNotes(bytes, "// "), atTheGap);
        break;
    case TraceFormat::PcanTrc:
        QCOMPARE(textNotes(bytes, ";"), atTheGap);
        break;
    case TraceFormat::Blf:
        QCOMPARE(blfNotes(bytes), atTheGap);
        QVERIFY(ours.nonFrameKinds.contains(QStringLiteral("text notes")));
        break;
    case TraceFormat::Pcapng: {
        QList<Note> notes;
        if (!tsharkRead(path, notes, independent, error) && error == QStringLiteral("no tshark"))
            QSKIP("tshark is not installed: scripts/setup installs it.");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        if (kAfter > 0)
            QCOMPARE(notes, atTheGap);
        else
            QVERIFY(bytes.contains(text));
        break;
    }
    default:
        QVERIFY(!bytes.contains("frames dropped"));
        break;
    }
    if (reader.isEmpty())
        return;
    if (reader != QStringLiteral("tshark")) {
        const QString python = independentcheck::pythonWithCan();
        if (python.isEmpty())
            QSKIP("python3 with python-can (Debian python3-can) is not installed: scripts/setup "
                  "installs it.");
        QVERIFY2(independentcheck::numbersByPythonCan(python, reader, path, independent, error),
                 qPrintable(error));
    }
    QList<qint64> seen;
    for (quint32 n : std::as_const(independent))
        seen << n;
    QCOMPARE(seen, expected);
}

void TestDiskRecorder::armedRecordingWritesAroundTheTrigger_data()
{
    QTest::addColumn<bool>("quietAfter");
    QTest::newRow("a frame after the post-trigger time ends it") << false;
    QTest::newRow("on a quiet bus the clock ends it") << true;
}

// Start on 0x7F0 with 100 ms of pre-trigger, stop on 0x7F1 with 30 ms of post-trigger: nothing
// is written while armed; then the pre-trigger frames from the trace (and those of the same
// call before the start frame), in order and once each, and what follows up to the end of the
// post-trigger time.
void TestDiskRecorder::armedRecordingWritesAroundTheTrigger()
{
    QFETCH(bool, quietAfter);
    QTemporaryDir dir;
    FakeClock clock;
    DiskRecorder recorder(clock.function());
    // The in-memory trace: what was recorded before, as the window hands it over.
    QList<CanMessage> trace;
    recorder.setPreTriggerFrames([&trace](quint64 fromUs) {
        QList<CanMessage> window;
        for (const CanMessage &msg : std::as_const(trace)) {
            if (msg.timestampUs() >= fromUs)
                window << msg;
        }
        return window;
    });
    RecordingSettings settings = settingsFor(dir, "armed", TraceFormat::Asc);
    settings.trigger.start.enabled = true;
    settings.trigger.start.id = 0x7F0;
    settings.trigger.stop.enabled = true;
    settings.trigger.stop.id = 0x7F1;
    settings.trigger.preTriggerUs = 100'000;
    settings.trigger.postTriggerUs = 30'000;
    QVERIFY(recorder.start(settings, nullptr));
    QVERIFY(recorder.status().waitingForTrigger);
    auto recordOne = [&](quint32 n, quint32 id = 0) {
        CanMessage msg = numbered(n);
        if (id)
            msg.setId(id);
        recorder.record(msg, false);
        trace << msg; // the trace takes a frame after the recorder
    };
    for (quint32 n = 0; n < 200; ++n)
        recordOne(n);
    // Nothing was queued and no file made.
    QCOMPARE(recorder.status().frames, quint64(0));
    QVERIFY(recorder.status().waitingForTrigger);
    QVERIFY(QDir(dir.path()).isEmpty());

    // Two frames, then the start frame, in one call.
    QList<CanMessage> call { numbered(200), numbered(201), numbered(202), numbered(203) };
    call[2].setId(0x7F0);
    recorder.record(call, false);
    trace << call;
    QVERIFY(!recorder.status().waitingForTrigger);
    QCOMPARE(recorder.status().startUs, kStartUs + 102'000);
    for (quint32 n = 204; n < 281; ++n)
        recordOne(n, n == 250 ? 0x7F1 : 0);
    QVERIFY(recorder.isRunning());
    if (quietAfter)
        clock.nowUs = kStartUs + 281'000;
    else
        recordOne(281);
    QTRY_VERIFY(!recorder.isRunning());
    // Later frames go nowhere.
    recordOne(282);
    recorder.stop();
    QCOMPARE(recorder.status().error, QString());
    const QStringList parts = partsIn(dir.path());
    QCOMPARE(parts.size(), 1);
    QCOMPARE(numbersIn(parts), range(102, 281));
    // The file's times count from the start of the pre-trigger window.
    const TraceLoadResult read = readTraceFile(parts.first());
    QCOMPARE(read.frames.front().time, quint64(0));
}

void TestDiskRecorder::diskFullStopsWithFileReadable()
{
    QTemporaryDir dir;
    FakeClock clock;
    // Room for the header and a few blocks of frames.
    DiskRecorder recorder(clock.function(),
                          [](const QString &path) { return openFaulty(path, 3 << 20); });
    QVERIFY(recorder.start(settingsFor(dir, "full", TraceFormat::Candump), nullptr));
    const QList<CanMessage> frames = numberedFrames(200'000);
    recorder.record(frames, false);
    QTRY_VERIFY(!recorder.isRunning());
    const RecordingStatus status = recorder.status();
    QVERIFY2(status.error.contains(QStringLiteral("No space left on device")),
             qPrintable(status.error));
    QVERIFY(status.error.contains(status.filePath));
    // Later frames are ignored, not queued.
    recorder.record(frames, false);
    recorder.stop();
    // What reached the disk reads, as the first frames in order.
    const QList<qint64> numbers = numbersIn(partsIn(dir.path()));
    QVERIFY(numbers.size() > 1000);
    QCOMPARE(numbers, range(0, numbers.size()));
}

void TestDiskRecorder::folderGoneAtSplitStops()
{
    QTemporaryDir dir;
    FakeClock clock;
    std::atomic<int> opened { 0 };
    DiskRecorder recorder(clock.function(), [&opened](const QString &path) -> std::unique_ptr<QIODevice> {
        if (++opened > 1)
            return nullptr; // the folder was removed, the drive unplugged
        auto file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::ReadWrite | QIODevice::NewOnly))
            return nullptr;
        return file;
    });
    QVERIFY(recorder.start(settingsFor(dir, "gone", TraceFormat::Blf, 0, 1), nullptr));
    recorder.record(numberedFrames(2000), false);
    QTRY_VERIFY(!recorder.isRunning());
    QVERIFY2(recorder.status().error.contains(QStringLiteral("_part002.blf")),
             qPrintable(recorder.status().error));
    recorder.stop();
    // The first part is closed whole: its second of frames.
    QCOMPARE(numbersIn(partsIn(dir.path())), range(0, 1000));
}

void TestDiskRecorder::refusesWhatCannotWork()
{
    QTemporaryDir dir;
    DiskRecorder recorder;
    RecordingSettings settings;
    settings.folder = dir.filePath(QStringLiteral("missing"));
    settings.baseName = QStringLiteral("x");
    QString error;
    QVERIFY(!recorder.start(settings, &error));
    QVERIFY(error.contains(QStringLiteral("does not exist")));
    settings.folder = dir.path();
    settings.format = TraceFormat::Pcap; // read only
    QVERIFY(!recorder.start(settings, &error));
    settings.format = TraceFormat::Blf;
    settings.baseName = QStringLiteral("a/b");
    QVERIFY(!recorder.start(settings, &error));
    QVERIFY(!recorder.isRunning());
    QVERIFY(QDir(dir.path()).isEmpty());
}

QTEST_GUILESS_MAIN(TestDiskRecorder)
#include "tst_diskrecorder.moc"
