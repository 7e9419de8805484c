// A recording file left unclosed by a crash is finalized: every whole frame it holds is kept,
// and it ends as a closed file does.
#include "diskrecorder.h"
#include "recordingrepair.h"
#include "tracereader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <atomic>

Q_DECLARE_METATYPE(TraceFormat)

namespace {

constexpr qint64 kStartUs = 1'781'600'000'000'000;

CanMessage numbered(quint32 n)
{
    CanMessage msg;
    msg.setId(0x200 + n % 8);
    msg.setLength(8);
    for (int i = 0; i < 4; ++i)
        msg.setByteAt(quint8(i), quint8(n >> (8 * i)));
    msg.setTimestampUs(quint64(kStartUs) + quint64(n) * 1000);
    return msg;
}

QList<quint32> numbersIn(const TraceLoadResult &r)
{
    QList<quint32> numbers;
    for (const TraceEntry &e : r.frames)
        numbers << (quint32(e.data[0]) | quint32(e.data[1]) << 8 | quint32(e.data[2]) << 16
                    | quint32(e.data[3]) << 24);
    return numbers;
}

// What a crash leaves: the file of a recording that is still running, copied once its frames
// reached the disk, plus the start of a record that never finished. *copy stays empty when the
// recording did not come to that.
void makeUnclosedRecording(const QTemporaryDir &dir, TraceFormat format, quint32 count,
                           QString *copy)
{
    std::atomic<qint64> now { kStartUs };
    DiskRecorder recorder([&now] { return now.load(); });
    RecordingSettings settings;
    settings.folder = dir.path();
    settings.baseName = QStringLiteral("crashed");
    settings.format = format;
    QVERIFY(recorder.start(settings, nullptr));
    QList<CanMessage> frames;
    for (quint32 n = 0; n < count; ++n)
        frames << numbered(n);
    recorder.record(frames, false);
    const QString path = recorder.status().filePath;
    QTRY_COMPARE(recorder.status().frames, quint64(count));
    now += DiskRecorder::kCheckpointUs;
    // Checkpointed once the whole file reads.
    QTRY_COMPARE(readTraceFile(path).frames.size(), qsizetype(count));
    const QString target
        = dir.filePath(QStringLiteral("copy.") + traceFormatInfo(format).suffixes.first());
    QVERIFY(QFile::copy(path, target));
    recorder.stop();
    QFile cut(target);
    QVERIFY(cut.open(QIODevice::Append));
    cut.write(format == TraceFormat::Blf ? QByteArray("LOBJ\x20\x00\x01\x00", 8)
                                         : QByteArray("1.2"));
    *copy = target;
}

} // namespace

class TestRecordingRepair : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void finalizesKeepingEveryFrame_data();
    void finalizesKeepingEveryFrame();
    void leavesWhatItCannotReadAlone();
};

void TestRecordingRepair::finalizesKeepingEveryFrame_data()
{
    QTest::addColumn<TraceFormat>("format");
    for (TraceFormat f : { TraceFormat::Blf, TraceFormat::Asc, TraceFormat::Candump,
                           TraceFormat::PcanTrc, TraceFormat::Pcapng, TraceFormat::Csv })
        QTest::newRow(qPrintable(traceFormatInfo(f).name)) << f;
}

void TestRecordingRepair::finalizesKeepingEveryFrame()
{
    QFETCH(TraceFormat, format);
    QTemporaryDir dir;
    QString path;
    makeUnclosedRecording(dir, format, 3000, &path);
    QVERIFY(!path.isEmpty());
    const TraceLoadResult before = readTraceFile(path);
    QString error;
    qint64 frames = 0;
    QVERIFY2(finalizeRecording(path, &error, &frames), qPrintable(error));
    QCOMPARE(frames, qint64(3000));
    const TraceLoadResult after = readTraceFile(path);
    QVERIFY2(after.ok, qPrintable(after.error));
    QList<quint32> expected;
    for (quint32 n = 0; n < 3000; ++n)
        expected << n;
    QCOMPARE(numbersIn(after), expected);
    QCOMPARE(after.unreadableLines, 0);
    QVERIFY(after.notes.isEmpty());
    // Times and the file's time zero stay.
    QCOMPARE(after.startUs, before.startUs);
    for (qsizetype i = 0; i < after.frames.size(); ++i)
        QCOMPARE(after.frames[i].time, before.frames[i].time);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    if (format == TraceFormat::Blf) {
        // The header's file size and object count are those of the file.
        QCOMPARE(qFromLittleEndian<quint64>(bytes.constData() + 16), quint64(bytes.size()));
        QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 32), 3000u);
    }
    if (format == TraceFormat::Asc)
        QVERIFY(bytes.endsWith("End TriggerBlock\n"));
}

void TestRecordingRepair::leavesWhatItCannotReadAlone()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("noise.blf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(300, '\x7f'));
    file.close();
    QString error;
    QVERIFY(!finalizeRecording(path, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray(300, '\x7f'));
    QVERIFY(!finalizeRecording(dir.filePath(QStringLiteral("missing.asc")), &error));
}

QTEST_GUILESS_MAIN(TestRecordingRepair)
#include "tst_recordingrepair.moc"
