// Every log reader against damaged input: cut files, garbage, NUL bytes, huge lines and UTF-16.
// None may crash or report a frame that is not in the file; a cut BLF reads up to its last
// whole object.

#include "tracereader.h"
#include "tracewriter.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A fixed mix of frames. When i % 3 == 1 the frame is FD with 12 bytes, BRS on odd i and ESI when
// i % 4 == 1. Otherwise every eleventh frame is RTR with length 2 and no data, and the rest are
// classic with length i % 9. Every i % 4 == 3 is extended. For example, i = 11 is an extended,
// dataless RTR with id 77 | 0x1ABC0000, and i = 4 is FD with data bytes 4 to 15.
QList<TraceEntry> sampleFrames(int count)
{
    QList<TraceEntry> frames;
    for (int i = 0; i < count; ++i) {
        TraceEntry e;
        e.time = quint64(i) * 137;
        e.id = quint32(i * 7) & 0x7FF;
        e.bus = quint8(i % 2);
        e.isTx = i % 5 == 0;
        if (i % 3 == 1) {
            e.fd = true;
            e.brs = i % 2;
            e.esi = i % 4 == 1;
            e.length = 12;
        } else if (i % 11 == 0) {
            e.rtr = true;
            e.length = 2;
        } else {
            e.length = quint8(i % 9);
        }
        e.extended = i % 4 == 3;
        if (e.extended)
            e.id |= 0x1ABC0000;
        for (int b = 0; b < e.length && !e.rtr; ++b)
            e.data[b] = quint8(i + b);
        frames.append(e);
    }
    return frames;
}

// Returns an empty array when writing or reading back fails, and callers treat that as a failed
// test. The file is read back before the temporary directory goes away at the end of the function.
QByteArray written(TraceFormat format, const QList<TraceEntry> &frames)
{
    QTemporaryDir dir;
    const QString path
        = dir.filePath(QStringLiteral("f.") + traceFormatInfo(format).suffixes.first());
    TraceWriteOptions options;
    options.file.startUs = 1700000000000000ull;
    const std::deque<TraceEntry> entries(frames.begin(), frames.end());
    if (!writeTraceFile(path, format, entries, options).ok())
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every frame read is the frame at its place in the file: nothing invented, nothing changed.
bool framesArePrefix(const QList<TraceEntry> &got, const QList<TraceEntry> &original)
{
    // A read with more frames than were written has invented some.
    if (got.size() > original.size())
        return false;
    for (int i = 0; i < got.size(); ++i) {
        TraceEntry a = got[i];
        a.time = original[i].time; // the file's own time axis may start elsewhere
        if (!(a == original[i]))
            return false;
    }
    return true;
}

// Reads from memory, so cut or damaged bytes never need a file. The reader takes blockBytes at a
// time.
TraceLoadResult readAs(
    const QByteArray &bytes, TraceFormat format, qsizetype blockBytes = kTraceBlockBytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    TraceReadOptions options;
    options.blockBytes = blockBytes;
    return readTraceFormat(buffer, format, options);
}

} // namespace

// Lets TraceFormat be a column type for addColumn and QFETCH.
Q_DECLARE_METATYPE(TraceFormat)

class TestDamagedLogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cutFiles_data();
    void cutFiles();
    void garbage_data();
    void garbage();
    void blfCutInsideContainer();
    void classicPcap_data();
    void classicPcap();
    void blockSizeDoesNotMatter_data();
    void blockSizeDoesNotMatter();
};

void TestDamagedLogs::cutFiles_data()
{
    QTest::addColumn<TraceFormat>("format");
    for (TraceFormat f : { TraceFormat::PcanTrc, TraceFormat::Asc, TraceFormat::Blf,
             TraceFormat::Candump, TraceFormat::Pcapng, TraceFormat::Csv })
        QTest::newRow(qPrintable(traceFormatInfo(f).name)) << f;
}

// A file cut anywhere reads as the frames before the cut (a cut text line may read as
// unreadable, never as another frame).
void TestDamagedLogs::cutFiles()
{
    QFETCH(TraceFormat, format);
    QList<TraceEntry> frames = sampleFrames(300);
    const QByteArray whole = written(format, frames);
    // Our CSV has no bus, ESI or DLC column.
    if (format == TraceFormat::Csv) {
        for (TraceEntry &e : frames) {
            e.bus = 0;
            e.esi = false;
            e.dlc = 0;
        }
    }
    QVERIFY(!whole.isEmpty());
    // The uncut file must first read back all 300 frames unchanged, so that any shortfall later
    // comes from the cut.
    const TraceLoadResult full = readAs(whole, format);
    QVERIFY2(full.ok, qPrintable(full.error));
    QVERIFY(framesArePrefix(full.frames, frames));
    QCOMPARE(full.frames.size(), frames.size());
    // A step of size / 97 gives about 97 cuts per format; qMax keeps the step at 1 or more for
    // files under 97 bytes. A 9700-byte file is cut at 1, 101, 201, and so on.
    for (qsizetype cut = 1; cut < whole.size(); cut += qMax<qsizetype>(1, whole.size() / 97)) {
        const TraceLoadResult part = readAs(whole.first(cut), format);
        QVERIFY2(
            framesArePrefix(part.frames, frames), qPrintable(QStringLiteral("cut at %1").arg(cut)));
        if (!part.ok)
            QVERIFY(!part.error.isEmpty());
        // The reason for an unreadable line must give a line or byte position. CSV and PCAN trc
        // are exempt from this check.
        if (part.unreadableLines > 0)
            QVERIFY(part.firstUnreadable.contains(QStringLiteral("line"))
                || part.firstUnreadable.contains(QStringLiteral("byte"))
                || format == TraceFormat::Csv || format == TraceFormat::PcanTrc);
    }
}

void TestDamagedLogs::garbage_data()
{
    QTest::addColumn<TraceFormat>("format");
    QTest::addColumn<QByteArray>("bytes");
    // Pseudo-random bytes from a linear congruential step, taking the top 8 bits each time. The
    // fixed seed gives the same noise on every run.
    QByteArray noise(70000, '\0');
    quint32 seed = 12345;
    for (char &c : noise) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 24);
    }
    const QByteArray nuls(5000, '\0');
    // 3 << 20 is 3145728 bytes with no line break until the very end.
    const QByteArray hugeLine = QByteArray(3 << 20, 'A') + '\n';
    // An explicit length keeps the embedded NULs, which a plain C-string constructor would stop
    // at. FF FE is the little-endian UTF-16 byte-order mark. The same reason applies to the
    // lengths given in the rows below.
    const QByteArray utf16 = QByteArray("\xFF\xFE") + QByteArray("d\0a\0t\0e\0 \0", 10);
    for (TraceFormat f : { TraceFormat::PcanTrc, TraceFormat::Asc, TraceFormat::Blf,
             TraceFormat::Candump, TraceFormat::Pcapng, TraceFormat::Pcap, TraceFormat::Csv }) {
        const QByteArray name = traceFormatInfo(f).name.toLatin1();
        QTest::newRow(name + ", noise") << f << noise;
        QTest::newRow(name + ", NUL bytes") << f << nuls;
        QTest::newRow(name + ", one huge line") << f << hugeLine;
        QTest::newRow(name + ", UTF-16") << f << utf16;
    }
    QTest::newRow("ASC with NULs in a frame line")
        << TraceFormat::Asc
        << QByteArray(
               "date Tue Nov 14 10:13:20.123 pm 2023\nbase hex\n 0.1 1 12\0 Rx d 1 11\n", 60);
    // \000 is a full three-digit octal escape, so the 3 that follows stays a separate character.
    QTest::newRow("candump with NUL in the id")
        << TraceFormat::Candump << QByteArray("(1.000000) can0 1\0003#11\n", 24);
    QTest::newRow("BLF header only, huge object") << TraceFormat::Blf
                                                  << QByteArray("LOGG\x90\0\0\0", 8)
            + QByteArray(136, '\0') + QByteArray("LOBJ\x10\0\1\0\xFF\xFF\xFF\x7F\x0A\0\0\0", 16);
}

// No crash, no frame, and a reason when the file is refused.
void TestDamagedLogs::garbage()
{
    QFETCH(TraceFormat, format);
    QFETCH(QByteArray, bytes);
    // No input here may yield a frame. A file that is accepted must show that something was wrong:
    // unreadable or non-frame lines, or a note.
    const TraceLoadResult result = readAs(bytes, format);
    QCOMPARE(result.frames.size(), 0);
    if (!result.ok)
        QVERIFY(!result.error.isEmpty());
    else
        QVERIFY(result.unreadableLines > 0 || result.nonFrameLines > 0 || !result.notes.isEmpty());
    // Detection says what it expected when nothing fits.
    const TraceLoadResult detected = parseTraceData(bytes, QStringLiteral("x"));
    QCOMPARE(detected.frames.size(), 0);
}

void TestDamagedLogs::blfCutInsideContainer()
{
    const QList<TraceEntry> frames = sampleFrames(12000); // several 128 KiB containers
    const QByteArray whole = written(TraceFormat::Blf, frames);
    // The second container starts after the first one's header and data.
    const qsizetype second = whole.indexOf("LOBJ", 144 + 16);
    QVERIFY(second > 0);
    const qsizetype third = whole.indexOf("LOBJ", second + 16);
    QVERIFY(third > second);
    // Cutting halfway between the second and third tags ends the file partway through the second
    // container.
    const TraceLoadResult result = readAs(whole.first((second + third) / 2), TraceFormat::Blf);
    QVERIFY2(result.ok, qPrintable(result.error));
    QVERIFY(framesArePrefix(result.frames, frames));
    // Cutting at the second tag gives the frames of the first container alone, the baseline for
    // the comparison below.
    const TraceLoadResult firstOnly = readAs(whole.first(second), TraceFormat::Blf);
    // Whole objects of the cut container are read, beyond those of the first.
    QVERIFY(result.frames.size() > firstOnly.frames.size());
    QVERIFY(result.frames.size() < frames.size());
    // The cut is reported exactly once, as a note, while the result still counts as ok.
    QCOMPARE(result.notes.size(), 1);
    QVERIFY(result.notes.first().contains(QStringLiteral("ends inside a log container")));
}

void TestDamagedLogs::blockSizeDoesNotMatter_data()
{
    QTest::addColumn<TraceFormat>("format");
    for (TraceFormat f : { TraceFormat::PcanTrc, TraceFormat::Asc, TraceFormat::Candump })
        QTest::newRow(qPrintable(traceFormatInfo(f).name)) << f;
}

// Text readers take the file a block at a time; where the blocks end never changes the result.
void TestDamagedLogs::blockSizeDoesNotMatter()
{
    QFETCH(TraceFormat, format);
    const QList<TraceEntry> frames = sampleFrames(200);
    QByteArray bytes = written(format, frames);
    bytes.insert(bytes.size() / 2, "garbage line\r\n");
    const TraceLoadResult whole = readAs(bytes, format);
    // A 1-byte block splits every line, including its CRLF. The garbage line inserted halfway may
    // land inside an existing line, so only equality with the unsplit read is checked, counts and
    // first message included.
    for (qsizetype block : { 1, 2, 7, 64, 4096 }) {
        const TraceLoadResult split = readAs(bytes, format, block);
        QCOMPARE(split.frames, whole.frames);
        QCOMPARE(split.unreadableLines, whole.unreadableLines);
        QCOMPARE(split.firstUnreadable, whole.firstUnreadable);
    }
}

void TestDamagedLogs::classicPcap_data()
{
    // The two rows cover both byte orders and both time resolutions.
    QTest::addColumn<bool>("bigEndian");
    QTest::addColumn<bool>("nanoseconds");
    QTest::newRow("little-endian, microseconds") << false << false;
    QTest::newRow("big-endian, nanoseconds") << true << true;
}

// A classic pcap as tcpdump writes it on a SocketCAN interface: one classic and one FD frame.
void TestDamagedLogs::classicPcap()
{
    QFETCH(bool, bigEndian);
    QFETCH(bool, nanoseconds);
    QByteArray file;
    // Both writers follow the byte order of the file under test.
    auto u32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i)
            file.append(char(bigEndian ? v >> (24 - 8 * i) : v >> (8 * i)));
    };
    auto u16 = [&](quint16 v) {
        file.append(char(bigEndian ? v >> 8 : v));
        file.append(char(bigEndian ? v : v >> 8));
    };
    // These are the microsecond and nanosecond pcap magic numbers, written in the file's own byte
    // order so the reader can tell the order from them.
    u32(nanoseconds ? 0xA1B23C4D : 0xA1B2C3D4);
    // The global header is version 2.4, zone and accuracy 0, snapshot length 262144, and link type
    // 227, the SocketCAN link type.
    u16(2);
    u16(4);
    u32(0);
    u32(0);
    u32(262144);
    u32(227);
    // Half a second in either unit, so the start is 1700000000 s + 0.5 s, or 1700000000500000 µs.
    const quint32 fraction = nanoseconds ? 500000000 : 500000;
    // The CAN header is big-endian whatever the file's byte order.
    u32(1700000000);
    u32(fraction);
    // The captured and original lengths: 16 for the classic frame, and 72 for the FD one (an
    // 8-byte header plus 64 data bytes).
    u32(16);
    u32(16);
    file.append(QByteArray("\x80\x12\x34\x56\x02\x00\x00\x00\xAA\xBB\0\0\0\0\0\0", 16));
    u32(1700000001);
    u32(fraction);
    u32(72);
    u32(72);
    file.append(QByteArray("\x00\x00\x01\x23\x0C\x03\x00\x00", 8));
    // The payload bytes are 0 to 63, so data[11] reads 11.
    for (int i = 0; i < 64; ++i)
        file.append(char(i));
    const TraceLoadResult result = parseTraceData(file, QStringLiteral("c.pcap"));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.format, QStringLiteral("pcap"));
    QCOMPARE(result.startUs, 1700000000500000ull);
    QCOMPARE(result.frames.size(), 2);
    const TraceEntry &a = result.frames[0];
    QVERIFY(a.extended && !a.fd);
    QCOMPARE(a.id, 0x00123456u);
    QCOMPARE(a.length, quint8(2));
    QCOMPARE(a.data[1], quint8(0xBB));
    const TraceEntry &b = result.frames[1];
    QVERIFY(b.fd && b.brs && b.esi && !b.extended);
    QCOMPARE(b.id, 0x123u);
    QCOMPARE(b.length, quint8(12));
    QCOMPARE(b.data[11], quint8(11));
    // The second record is one second after the first, and times count from the file's start, so
    // it reads as 1000000 µs.
    QCOMPARE(b.time, quint64(1000000));
}

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestDamagedLogs)
#include "tst_damagedlogs.moc"
