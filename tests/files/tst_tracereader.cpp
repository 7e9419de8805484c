/*
 * Tests the trace readers on hand-written byte strings and on the committed small traces. It
 * covers parsing of the time fields, the record layout of each .trc version, the CSV format,
 * refusals with their exact messages, line breaks and byte-order marks, and damaged or huge input.
 * Most cases call parseTraceData on bytes in memory, either with a file name (used in messages,
 * and whose extension can pick the reader) or with an explicit block size. Several tests read one
 * input at many block sizes and require the same result as a read at kTraceBlockBytes, so where a
 * block ends never changes frames, counts or quoted lines.
 */
#include "tracefilereader.h"
#include "tracereader.h"
#include "tracetestutil.h"
#include "tracetext.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

// Lets TraceEntry and lists of it travel through QTest data columns and QFETCH, as
// impossibleRecords, csvLines and pcanVersions need.
Q_DECLARE_METATYPE(TraceEntry)

namespace {

// The committed small traces; the trailing slash lets a file name be appended directly.
const QString kTraces = QStringLiteral(RARO_REAL_DATA "/traces/small/");

// Returns the whole file, or an empty array when it cannot be opened, so a missing file shows up
// in the caller as an empty seed or a wrong frame count rather than as an error here.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The frames the independent tool put into its .trc files, from its JSON ground truth.
struct TruthFrame
{
    // Time from the first frame in microseconds; independentTrc allows the reader half the file's
    // time resolution around it.
    quint64 relUs;
    quint32 id;
    bool extended;
    bool isTx;
    // The JSON dlc value; independentTrc requires the read length to equal it, and requires every
    // frame to be a classic data frame.
    int dlc;
    QByteArray data;
};

// Keeps only the frames flagged in_trc, in file order, so index i matches the reader's i-th frame.
// A file that cannot be read gives an empty list, which independentTrc catches by requiring 94
// frames.
QList<TruthFrame> truthInTrc()
{
    QList<TruthFrame> frames;
    const QJsonDocument doc = QJsonDocument::fromJson(readAll(kTraces + "small_groundtruth.json"));
    for (const QJsonValue &v : doc.object().value("frames").toArray()) {
        const QJsonObject o = v.toObject();
        if (!o.value("in_trc").toBool())
            continue;
        frames.append({quint64(o.value("t_rel_us").toInteger()), quint32(o.value("id").toInteger()),
                       o.value("extended").toBool(), o.value("isTx").toBool(),
                       int(o.value("dlc").toInt()), QByteArray::fromHex(o.value("data").toString().toLatin1())});
    }
    return frames;
}

// The refusal for content that matches no format when no name is given; with a name the message
// starts with the name and continues "is not a trace file…" instead, as refusedFiles and
// readerRefusesWithReason show.
const QString kUnknownText = QStringLiteral("Not a trace file this build recognises. Expected our CSV, a PCAN "
                                            ".trc, a Vector ASC or BLF log, a candump log, pcapng or pcap.");

// Copy with a DLC code other than the length, for classic frames stored with a DLC of 9 to 15
// whose length stays 8.
TraceEntry withDlc(TraceEntry e, quint8 dlc)
{
    e.dlc = dlc;
    return e;
}
// Copy on another bus. Buses count from 0 in a TraceEntry, so bus 2 in a 1.2 file is expected as
// 1.
TraceEntry onBus(TraceEntry e, quint8 bus)
{
    e.bus = bus;
    return e;
}
// Copy with the error-state indicator set, for the FE and BI records of the 2.1 FD row.
TraceEntry withEsi(TraceEntry e)
{
    e.esi = true;
    return e;
}
// The refusal for a file whose .trc version header is followed only by comments and blank lines.
const QString kNoFramesText = QStringLiteral("The file has a PCAN trace header but no frames in it.");

} // namespace

// Each x_data and x slot pair is a Qt data-driven test: the _data slot adds one row per case, and
// x runs once per row, reading the row with QFETCH and QTEST.
class TestTraceReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void traceTime_data();
    void traceTime();
    void plainTimes_data();
    void plainTimes();
    void independentTrc_data();
    void independentTrc();
    void refusedFiles_data();
    void refusedFiles();
    void pcanVersions_data();
    void pcanVersions();
    void impossibleRecords_data();
    void impossibleRecords();
    void csvLines_data();
    void csvLines();
    void unreadableLineQuote_data();
    void unreadableLineQuote();
    void lineBreaks();
    void largeFileAcrossBlocks_data();
    void largeFileAcrossBlocks();
    void badInput_data();
    void badInput();
    void mutatedFilesNeverMisreport();
    void fuzzFindingsReadAlikeInEveryBlock_data();
    void fuzzFindingsReadAlikeInEveryBlock();
    void openFailure();
    void blockSizeIndependence_data();
    void blockSizeIndependence();
    void byteOrderMark_data();
    void byteOrderMark();
    void framesHandedOverByBlock();
    void readerRefusesWithReason_data();
    void readerRefusesWithReason();
};

void TestTraceReader::traceTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint64>("us");
    // Times have the form hours:minutes:seconds with optional fractional seconds; text that is
    // only blanks reads as zero.
    QTest::newRow("blank is zero") << "   " << true << quint64(0);
    QTest::newRow("one hour two minutes three seconds 42 us") << "01:02:03.000042" << true
                                                              << quint64(3723000042ull);
    QTest::newRow("25 hours") << "25:00:00.000000" << true << quint64(90000000000ull);
    // 1.2345676 s is 1234567.6 µs, which rounds to 1234568.
    QTest::newRow("short seconds, rounded") << "0:0:1.2345676" << true << quint64(1234568);
    // Minutes are not limited to 59: 75 min is 4500 s.
    QTest::newRow("minutes past 59 accepted") << "00:75:00" << true << quint64(4500000000ull);
    QTest::newRow("surrounding blanks") << " 00:00:02.5 " << true << quint64(2500000);
    QTest::newRow("two parts") << "01:02" << false << quint64(0);
    QTest::newRow("four parts") << "01:02:03:04" << false << quint64(0);
    QTest::newRow("letter in hours") << "0a:00:00" << false << quint64(0);
    QTest::newRow("bad seconds") << "00:00:x" << false << quint64(0);
    QTest::newRow("negative seconds") << "00:00:-1" << false << quint64(0);
    QTest::newRow("infinite seconds") << "00:00:inf" << false << quint64(0);
    QTest::newRow("huge seconds") << "00:00:1e300" << false << quint64(0);
    // 5124095577 h × 3600000000 µs/h is about 1.84467440772e19, above 2^64−1 ≈ 1.84467440737e19,
    // so the parse must fail rather than wrap.
    QTest::newRow("hours overflow 64 bits") << "5124095577:00:00" << false << quint64(0);
    QTest::newRow("hours of 30 digits") << "999999999999999999999999999999:00:00" << false << quint64(0);
    // 5124095575 h is 18446744070000000000 µs, which still fits in 64 bits.
    QTest::newRow("largest hour that fits") << "5124095575:00:00" << true
                                            << quint64(5124095575ull * 3600000000ull);
}

void TestTraceReader::traceTime()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    quint64 us = 0;
    QCOMPARE(parseTraceTime(text, us), ok);
    // The value is checked only on success; what a failed parse leaves in us is not tested.
    if (ok)
        QTEST(us, "us");
}

void TestTraceReader::plainTimes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("unitDigits");
    QTest::addColumn<bool>("plain"); // taken by the integer conversion
    QTest::addColumn<quint64>("us");
    // unitDigits is the power of ten from the text's unit to microseconds: 3 for milliseconds, 6
    // for seconds. So 1059.901 ms becomes 1059901 µs.
    QTest::newRow("milliseconds, three decimals") << QByteArray("1059.901") << 3 << true
                                                  << quint64(1059901);
    QTest::newRow("milliseconds, one decimal") << QByteArray("7.5") << 3 << true << quint64(7500);
    QTest::newRow("milliseconds, no point") << QByteArray("42") << 3 << true << quint64(42000);
    QTest::newRow("point without decimals") << QByteArray("42.") << 3 << true << quint64(42000);
    QTest::newRow("seconds, six decimals") << QByteArray("1436509052.249713") << 6 << true
                                           << quint64(1436509052249713ull);
    QTest::newRow("seconds, leading zeros") << QByteArray("0000.000001") << 6 << true
                                            << quint64(1);
    // Twelve whole digits are still taken by the integer path; the thirteen-digit row below is
    // not.
    QTest::newRow("twelve whole digits") << QByteArray("999999999999.999") << 3 << true
                                         << quint64(999999999999999ull);
    // The floating-point conversion rounds these.
    QTest::newRow("more decimals than the unit") << QByteArray("1.0005") << 3 << false
                                                 << quint64(1001);
    QTest::newRow("thirteen whole digits") << QByteArray("1000000000000.5") << 3 << false
                                           << quint64(1000000000000500ull);
    QTest::newRow("sign") << QByteArray("+12.5") << 3 << false << quint64(12500);
    QTest::newRow("exponent") << QByteArray("1.5e3") << 3 << false << quint64(1500000);
    // A leading point, a sign or an exponent is left to the floating-point path, which must still
    // give the value.
    QTest::newRow("point first") << QByteArray(".5") << 3 << false << quint64(500);
    // Rows that expect 0 µs are unreadable by the integer path, and plainTimes checks the
    // floating-point path only when us is not zero.
    QTest::newRow("empty") << QByteArray() << 3 << false << quint64(0);
    QTest::newRow("letter") << QByteArray("12x") << 3 << false << quint64(0);
    QTest::newRow("two points") << QByteArray("1.2.3") << 3 << false << quint64(0);
}

void TestTraceReader::plainTimes()
{
    QFETCH(QByteArray, text);
    QFETCH(int, unitDigits);
    QFETCH(bool, plain);
    QFETCH(quint64, us);
    // Sentinel, so a successful integer parse is seen to have written its result.
    quint64 fast = ~0ull;
    QCOMPARE(tracetext::parsePlainTimeUs(text, unitDigits, fast), plain);
    // The floating-point conversion, which reads every form, gives the same value.
    double value = 0;
    quint64 rounded = ~0ull;
    // The floating-point path scales by 10^unitDigits and then rounds to whole microseconds; the
    // row for 1.0005 ms expects 1001 µs from it.
    const bool readable = tracetext::parseDouble(QByteArrayView(text), value)
        && tracetext::roundMicroseconds(value * std::pow(10.0, unitDigits), rounded);
    // A plain form must give the same microseconds through both paths. Any other form with a
    // nonzero expected value must still be readable as floating point and round to that value.
    if (plain) {
        QCOMPARE(fast, us);
        QVERIFY(readable);
        QCOMPARE(rounded, us);
    } else if (us != 0) {
        QVERIFY(readable);
        QCOMPARE(rounded, us);
    }
}

void TestTraceReader::independentTrc_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("keepsDirection");
    QTest::addColumn<quint64>("resolutionUs");
    // Version 2.1 keeps microseconds and direction. Version 1.0 keeps whole milliseconds and no
    // direction, so its frames all read as received.
    QTest::newRow("version 2.1") << "small_v2_1.trc" << "PCAN trace 2.1" << true << quint64(1);
    QTest::newRow("version 1.0 without header") << "small_v1_0.trc" << "PCAN trace 1.0" << false
                                                << quint64(1000);
}

void TestTraceReader::independentTrc()
{
    QFETCH(QString, file);
    QFETCH(bool, keepsDirection);
    QFETCH(quint64, resolutionUs);
    const QList<TruthFrame> truth = truthInTrc();
    // Without this guard an empty or wrong truth list would let the frame-by-frame loop below
    // prove little.
    QCOMPARE(truth.size(), 94);

    const TraceLoadResult result = readTraceFile(kTraces + file);
    QVERIFY2(result.ok, qPrintable(result.error));
    QTEST(result.format, "format");
    QCOMPARE(result.unreadableLines, 0);
    // Neither file holds status, event or other non-frame records.
    QCOMPARE(result.nonFrameLines, 0);
    QCOMPARE(result.frames.size(), truth.size());
    for (int i = 0; i < truth.size(); ++i) {
        const TraceEntry &e = result.frames[i];
        const TruthFrame &t = truth[i];
        const QByteArray where = "frame " + QByteArray::number(i);
        QVERIFY2(e.id == t.id, where);
        QVERIFY2(e.extended == t.extended, where);
        // A 1.0 file has no direction column, so frames sent as Tx must come back as received.
        QVERIFY2(e.isTx == (keepsDirection && t.isTx), where);
        QVERIFY2(e.length == t.dlc, where);
        QVERIFY2(QByteArray(reinterpret_cast<const char *>(e.data.data()), e.length) == t.data, where);
        QVERIFY2(!e.fd && !e.brs && !e.rtr && !e.error, where);
        // The file keeps the time to resolutionUs: the reader must be within half of it.
        const qint64 diff = qint64(e.time) - qint64(t.relUs);
        // Half the resolution: with 1000 µs steps, the time read may differ from the truth by at
        // most 500 µs.
        QVERIFY2(std::llabs(diff) * 2 <= qint64(resolutionUs),
                 where + " time " + QByteArray::number(e.time) + " vs " + QByteArray::number(t.relUs));
        // The reader keeps the file's own resolution: 1.0 times come back as whole milliseconds,
        // not with finer digits.
        QVERIFY2(e.time % resolutionUs == 0, where);
    }
}

void TestTraceReader::refusedFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    // The LOGG signature wins over the .csv name: the file is taken as BLF and refused because its
    // header is 8 of the 144 bytes needed.
    QTest::newRow("BLF named csv, cut in its header") << QByteArray("LOGGxxxx") << "capture.csv"
                                                     << "The BLF file header is cut short (8 of 144 bytes).";
    // A CSV from another program reaches the CSV reader but is refused for lacking this program's
    // header line; the message is prefixed with the name.
    QTest::newRow("foreign CSV") << readAll(kTraces + "small.csv") << "small.csv"
                                 << "small.csv: The file has no CSV header line.";
    QTest::newRow("unknown without a name") << QByteArray("hello\n") << "" << kUnknownText;
    // FF FE opens UTF-16 little-endian text, which is refused with advice instead of being read as
    // garbage.
    QTest::newRow("UTF-16 text") << QByteArray("\xFF\xFE;\0$\0F\0I\0") << "u.trc"
                                 << "u.trc is UTF-16 text; trace files are read as UTF-8 or ASCII. Save it as "
                                    "UTF-8 and load it again.";
    // When the content matches nothing, the extension picks the reader, and that reader's own
    // refusal is what the user sees.
    QTest::newRow("garbage named .asc") << QByteArray("hello\nworld\n") << "g.asc"
                                        << "g.asc: No Vector ASC header (\"date\", \"base hex\") and no frames found.";
    QTest::newRow("garbage named .blf") << QByteArray("hello\n") << "g.blf"
                                        << "g.blf: This is not a Vector BLF file: it does not start with \"LOGG\".";
    QTest::newRow("garbage named .pcapng") << QByteArray("hello\n") << "g.pcapng"
                                           << "g.pcapng: This is not a pcap or pcapng file: its magic number is "
                                              "neither.";
    QTest::newRow("garbage named .log") << QByteArray("hello\n") << "g.log" << "g.log holds no candump log frames.";
    QTest::newRow("empty with a name") << QByteArray() << "a.trc" << "a.trc is empty.";
    QTest::newRow("empty without a name") << QByteArray() << "" << "The file is empty.";
    QTest::newRow("date lower in the file than 40 lines is not looked at")
        << QByteArray(40, '\n') + "date x\n" << "f"
        << "f is not a trace file this build recognises. Expected our CSV, a PCAN .trc, a Vector ASC or "
           "BLF log, a candump log, pcapng or pcap.";
    // A version header alone makes the file a .trc, so nothing else in it gives the no-frames
    // refusal rather than the unknown-file one.
    QTest::newRow("version header but only comments")
        << QByteArray(";$FILEVERSION=2.1\n;$COLUMNS=N,O,T,B,I,d,R,L,D\n; nothing\n\n") << "x"
        << kNoFramesText;
    // $COLUMNS counts only before the first record. Arriving later it is ignored, and versions 2.x
    // and 3.x are refused without it.
    QTest::newRow("columns after the first record")
        << QByteArray(";$FILEVERSION=2.1\n 1 0.100 DT 1 0100 Rx - 1 11\n"
                      ";$COLUMNS=N,O,T,B,I,d,R,L,D\n 2 0.200 DT 1 0100 Rx - 1 22\n")
        << "x" << "The file declares version 2.1 but carries no $COLUMNS header, so its layout is unknown.";
    QTest::newRow("version 3 without columns")
        << QByteArray(";$FILEVERSION=3.0\n 1 0.100 DT 1 0100 Rx - 1 11\n") << "x"
        << "The file declares version 3.0 but carries no $COLUMNS header, so its layout is unknown.";
}

void TestTraceReader::refusedFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    // The name shapes the message and, for content that is not recognised, lets the extension pick
    // the reader.
    const TraceLoadResult result = parseTraceData(bytes, name);
    QVERIFY(!result.ok);
    QTEST(result.error, "error");
    // A refused file never hands out frames.
    QVERIFY(result.frames.isEmpty());
}

void TestTraceReader::pcanVersions_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QList<TraceEntry>>("frames");
    // nonFrames counts status and event records. kinds names each kind once, in the order first
    // met. unreadable counts lines that cannot be frames, and firstUnreadable quotes the first of
    // them, trimmed.
    QTest::addColumn<int>("nonFrames");
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<int>("unreadable");
    QTest::addColumn<QString>("firstUnreadable");

    // PEAK's own 1.0 layout: "N)" numbers, integer milliseconds, no direction, no header.
    QTest::newRow("1.0 without header")
        << QByteArray("\n     1)      1841  0001  8  00 11 22 33 44 55 66 77\r\n"
                      "     2)      1842  1FFFFFFF  1  AA\r\n")
        << "PCAN trace 1.0"
        << QList<TraceEntry>{makeEntry(1841000, 0x001, Std, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}),
                             makeEntry(1842000, 0x1FFFFFFF, Ext, {0xAA})}
        << 0 << QStringList() << 0 << QString();

    // 1.1: direction column; 4 digits standard, 8 digits extended; RTR; Warng; Error.
    QTest::newRow("1.1 identifiers, RTR, warning, error")
        << QByteArray(";$FILEVERSION=1.1\n;$STARTTIME=43000.5\n"
                      "     1)      1059.9  Rx         0123  8  01 02 03 04 05 06 07 08 \n"
                      "     2)      1060.1  Tx     00000123  8  01 02 03 04 05 06 07 08\n"
                      "     3)      1061.0  Rx         0300  4  RTR\n"
                      "     4)      1062.5  Warng  FFFFFFFF  4  00 00 00 08  BUSHEAVY\n"
                      "     5)      1063.0  Error      0001  2  04 00\n")
        << "PCAN trace 1.1"
        << QList<TraceEntry>{
               makeEntry(1059900, 0x123, Std, {1, 2, 3, 4, 5, 6, 7, 8}),
               makeEntry(1060100, 0x123, Ext | Tx, {1, 2, 3, 4, 5, 6, 7, 8}),
               makeEntry(1061000, 0x300, Rtr, {}, 4),
               makeEntry(1063000, 0x001, Err, {0x04, 0x00})}
        << 1 << QStringList{"bus status warnings"} << 0 << QString();

    // 1.1: data stops silently at a word that is not a byte; the bytes before it must be the
    // ones the DLC announces, or the record is not a frame.
    QTest::newRow("1.1 data must match the DLC")
        << QByteArray(";$FILEVERSION=1.1\n 1) 10.0 Rx 0100 3 AA BB CC junk DD\n"
                      " 2) 11.0 Rx 0100 2 AA BB CC\n 3) 12.0 Rx 0100\n"
                      " 4) 13.0 Rx 0100 8 AA BB CC junk\n")
        << "PCAN trace 1.1"
        << QList<TraceEntry>{makeEntry(10000, 0x100, Std, {0xAA, 0xBB, 0xCC})}
        << 0 << QStringList() << 3 << "2) 11.0 Rx 0100 2 AA BB CC";

    // 1.x record classic CAN: a DLC of 9 to 15 stands for 8 bytes, a remote request asks for
    // at most 8.
    QTest::newRow("1.1 DLC above 8 carries 8 bytes")
        << QByteArray(";$FILEVERSION=1.1\n 1) 1.0 Rx 07FF 12 01 02 03 04 05 06 07 08\n"
                      " 2) 2.0 Rx 1FFFFFFF 15 RTR\n")
        << "PCAN trace 1.1"
        << QList<TraceEntry>{withDlc(makeEntry(1000, 0x7FF, Std, {1, 2, 3, 4, 5, 6, 7, 8}), 12),
                             makeEntry(2000, 0x1FFFFFFF, Ext | Rtr, {}, 8)}
        << 0 << QStringList() << 0 << QString();

    // PEAK's 1.0 layout has no direction word: an error frame is marked by the first data
    // word, a bus-status record by the identifier FFFFFFFF.
    QTest::newRow("1.0 error frame and bus status")
        << QByteArray(";$FILEVERSION=1.0\n"
                      "     1)      1841  0001  8  00 11 22 33 44 55 66 77\n"
                      "     2)      1842  0008  4  ERROR 00 00 00 04\n"
                      "     3)      1843  FFFFFFFF  4  00 00 00 08  BUSHEAVY\n"
                      "     4)      1844  FFFFFFFF  4  00 00 00 04  BUSLIGHT\n")
        << "PCAN trace 1.0"
        << QList<TraceEntry>{makeEntry(1841000, 0x001, Std, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}),
                             makeEntry(1842000, 0x008, Err, {})}
        << 2 << QStringList{"bus status warnings"} << 0 << QString();
    // The same record kinds with no header line at all still read as 1.0: the error frame loads,
    // the bus-status record counts as one non-frame.
    QTest::newRow("1.0 without header, error frame and bus status")
        << QByteArray("     1)      1841  0008  4  ERROR 00 00 00 04\n"
                      "     2)      1843  FFFFFFFF  4  00 00 00 08  BUSHEAVY\n"
                      "     3)      1844  0123  1  AB\n")
        << "PCAN trace 1.0"
        << QList<TraceEntry>{makeEntry(1841000, 0x008, Err, {}), makeEntry(1844000, 0x123, Std, {0xAB})}
        << 1 << QStringList{"bus status warnings"} << 0 << QString();

    // In 1.2 the bus number comes before the direction; bus 2 in the file is bus index 1.
    QTest::newRow("1.2 bus before direction")
        << QByteArray(";$FILEVERSION=1.2\n 1) 17.3 2 Tx 0300 2 AB CD\n")
        << "PCAN trace 1.2" << QList<TraceEntry>{onBus(makeEntry(17300, 0x300, Tx, {0xAB, 0xCD}), 1)} << 0
        << QStringList() << 0 << QString();

    // 1.3 adds a reserved "-" column before the length; eight identifier digits still mean
    // extended.
    QTest::newRow("1.3 reserved word before the length")
        << QByteArray(";$FILEVERSION=1.3\n 1) 17.3 1 Rx 00000300 - 2 AB CD\n")
        << "PCAN trace 1.3" << QList<TraceEntry>{makeEntry(17300, 0x300, Ext, {0xAB, 0xCD})} << 0
        << QStringList() << 0 << QString();

    // 2.0: status and error records carry neither identifier nor length column.
    QTest::newRow("2.0 with ST, EC and ER records")
        << QByteArray(";$FILEVERSION=2.0\n;$COLUMNS=N,O,T,I,d,l,D\n"
                      "      1      1.500 DT 0123 Rx 2 AA BB\n"
                      "      2      2.000 ST Rx 00 00 00 08\n"
                      "      3      3.000 EC Rx 02 00\n"
                      "      4      4.000 ER Rx 04 00 02 00 00\n"
                      "      5      5.000 RR 0120 Tx 3\n")
        << "PCAN trace 2.0"
        << QList<TraceEntry>{makeEntry(1500, 0x123, Std, {0xAA, 0xBB}), makeEntry(4000, 0, Err, {}),
                             makeEntry(5000, 0x120, Tx | Rtr, {}, 3)}
        << 2 << QStringList{"hardware status changes", "error counter changes"} << 0 << QString();

    // ST appears twice but its kind is listed once. The unknown record type XY counts as a
    // non-frame kind named after its type. The DT record whose data word is the three characters
    // ABC is unreadable.
    QTest::newRow("2.1 status and event kinds in the order met")
        << QByteArray(";$FILEVERSION=2.1\n;$COLUMNS=N,O,T,B,I,d,R,L,D\n"
                      "      1         0.100 DT 1 0100 Rx - 1 11\n"
                      "      2         0.200 ST 1 Rx - - 00 00 00 08\n"
                      "      3         0.300 EV 1 user event text\n"
                      "      4         0.400 ST 1 Rx - - 00 00 00 04\n"
                      "      5         0.500 XY 1 0100 Rx - 1 11\n"
                      "      6         0.600 DT 1 0100 Rx - 1 ABC\n")
        << "PCAN trace 2.1" << QList<TraceEntry>{makeEntry(100, 0x100, Std, {0x11})} << 4
        << QStringList{"hardware status changes", "user events", "XY records"} << 1
        << "6         0.600 DT 1 0100 Rx - 1 ABC";

    // FD, FB, FE and BI are CAN FD data records that differ in BRS and ESI. RR with DLC 12 asks
    // for 8 bytes, and with "-" for none. ER becomes an error frame with identifier 0 and no
    // payload, and PE is a non-frame. The offset 9.0004 ms reads as 9000 µs. FD DLC 9 carries 12
    // bytes, while DT DLC 9 stays 8 bytes with DLC 9.
    QTest::newRow("2.1 FD types, remote and error")
        << QByteArray(";$FILEVERSION=2.1\n;$COLUMNS=N,O,T,B,I,d,R,L,D\n"
                      " 1 1.000 FD 1 0100 Rx - 2 01 02\n"
                      " 2 2.000 FB 1 18FEF100 Tx - 1 03\n"
                      " 3 3.000 FE 1 0100 Rx - 0\n"
                      " 4 4.000 BI 1 0101 Rx - 1 04\n"
                      " 5 5.000 RR 1 0102 Rx - 12\n"
                      " 6 6.000 RR 1 0102 Rx - -\n"
                      " 7 7.000 ER 1 - Rx - 5 01 02 03 04 05\n"
                      " 8 8.000 PE 1 - Rx - - 00\n"
                      " 9 9.0004 DT 1 0200 Rx - 1 05\n"
                      "10 10.000 FD 1 0300 Rx - 9 00 01 02 03 04 05 06 07 08 09 0A 0B\n"
                      "11 11.000 DT 1 0301 Rx - 9 00 01 02 03 04 05 06 07\n")
        << "PCAN trace 2.1"
        << QList<TraceEntry>{makeEntry(1000, 0x100, Fd, {1, 2}),
                             makeEntry(2000, 0x18FEF100, Ext | Tx | Fd | Brs, {3}),
                             withEsi(makeEntry(3000, 0x100, Fd, {})),
                             withEsi(makeEntry(4000, 0x101, Fd | Brs, {4})),
                             makeEntry(5000, 0x102, Rtr, {}, 8),
                             makeEntry(6000, 0x102, Rtr, {}, 0),
                             makeEntry(7000, 0, Err, {}),
                             makeEntry(9000, 0x200, Std, {5}),
                             makeEntry(10000, 0x300, Fd, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
                             withDlc(makeEntry(11000, 0x301, Std, {0, 1, 2, 3, 4, 5, 6, 7}), 9)}
        << 1 << QStringList{"protocol exceptions and overload frames"} << 0 << QString();

    // 3.x decides the format by the value, not by the number of digits.
    QTest::newRow("3.0 extended by value")
        << QByteArray(";$FILEVERSION=3.0\n;$COLUMNS=N,O,T,B,I,d,R,L,D\n"
                      " 1 1.000 DT 1 00000100 Rx - 1 11\n"
                      " 2 2.000 DT 1 0800 Rx - 0\n")
        << "PCAN trace 3.0"
        << QList<TraceEntry>{makeEntry(1000, 0x100, Std, {0x11}), makeEntry(2000, 0x800, Ext, {})}
        << 0 << QStringList() << 0 << QString();

    // "x.5" is not a time, and record 2 stops after the bus column, so both are unreadable. The
    // good record after them is still read, and the first bad one is quoted without its leading
    // space.
    QTest::newRow("2.1 bad offset and missing words are unreadable")
        << QByteArray(";$FILEVERSION=2.1\n;$COLUMNS=N,O,T,B,I,d,R,L,D\n"
                      " 1 x.5 DT 1 0100 Rx - 1 11\n"
                      " 2 1.0 DT 1\n"
                      " 3 2.0 DT 1 0100 Rx - 1 22\n")
        << "PCAN trace 2.1" << QList<TraceEntry>{makeEntry(2000, 0x100, Std, {0x22})} << 0
        << QStringList() << 2 << "1 x.5 DT 1 0100 Rx - 1 11";
}

void TestTraceReader::pcanVersions()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<TraceEntry>, frames);
    const TraceLoadResult result = parseTraceData(bytes, QStringLiteral("t.trc"));
    QVERIFY2(result.ok, qPrintable(result.error));
    // QTEST compares with the row's column of that name, so each expectation sits beside its input
    // in the _data slot.
    QTEST(result.format, "format");
    QVERIFY(sameEntries(result.frames, frames));
    QTEST(int(result.nonFrameLines), "nonFrames");
    QTEST(result.nonFrameKinds, "kinds");
    QTEST(int(result.unreadableLines), "unreadable");
    QTEST(result.firstUnreadable, "firstUnreadable");
}

void TestTraceReader::impossibleRecords_data()
{
    // Each file holds one good record and one that cannot be a frame: the second is counted as
    // unreadable and quoted, never loaded as a wrong frame.
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("good");
    QTest::addColumn<QByteArray>("bad");
    QTest::addColumn<TraceEntry>("entry");

    const QByteArray v11 = ";$FILEVERSION=1.1\n";
    const QByteArray v12 = ";$FILEVERSION=1.2\n";
    // 2.0 has no bus column; 2.1 and 3.0 share the nine-column layout, so the 3.0 rows reuse
    // good21.
    const QByteArray v20 = ";$FILEVERSION=2.0\n;$COLUMNS=N,O,T,I,d,l,D\n";
    const QByteArray v21 = ";$FILEVERSION=2.1\n;$COLUMNS=N,O,T,B,I,d,R,L,D\n";
    const QByteArray v30 = ";$FILEVERSION=3.0\n;$COLUMNS=N,O,T,B,I,d,R,L,D\n";
    // Good records in each layout, all reading as entry: 1 ms, identifier 100, one byte 11.
    const QByteArray good11 = " 1) 1.0 Rx 0100 1 11";
    const QByteArray good20 = " 1 1.0 DT 0100 Rx 1 11";
    const QByteArray good21 = " 1 1.0 DT 1 0100 Rx - 1 11";
    const TraceEntry entry = makeEntry(1000, 0x100, Std, {0x11});

    QTest::newRow("1.1 unknown direction word") << v11 << good11 << QByteArray(" 2) 2.0 Rcv 0100 1 11") << entry;
    // A 1.0-shaped record, with no direction word, under a 1.1 header does not fit the declared
    // layout.
    QTest::newRow("1.1 header over a 1.0 record")
        << v11 << good11 << QByteArray(" 2) 1841 0001 8 00 11 22 33 44 55 66 77") << entry;
    // Under 1.2 the bus comes before the direction, so the good line carries bus 1 and a
    // 1.1-shaped line is refused.
    QTest::newRow("1.2 header over a 1.1 record")
        << v12 << QByteArray(" 1) 1.0 1 Rx 0100 1 11") << QByteArray(" 2) 2.0 Rx 0100 1 11") << entry;
    QTest::newRow("1.1 truncated last line") << v11 << good11 << QByteArray(" 2) 2.0 Rx 0100 8 01 02 03") << entry;
    // The data must end exactly at the DLC: one byte too many is as unreadable as five too few.
    QTest::newRow("1.1 nine bytes for DLC 8")
        << v11 << good11 << QByteArray(" 2) 2.0 Rx 0100 8 01 02 03 04 05 06 07 08 09") << entry;
    QTest::newRow("1.1 DLC above 15")
        << v11 << good11 << QByteArray(" 2) 2.0 Rx 0100 16 01 02 03 04 05 06 07 08") << entry;
    QTest::newRow("1.1 standard identifier above 7FF") << v11 << good11 << QByteArray(" 2) 2.0 Rx 0800 1 11") << entry;
    QTest::newRow("1.1 extended identifier above 1FFFFFFF")
        << v11 << good11 << QByteArray(" 2) 2.0 Rx 20000000 1 11") << entry;
    // FFFFFFFF marks a bus-status record in 1.x files. With a normal record body it is counted as
    // neither a status nor a frame, only as unreadable.
    QTest::newRow("1.1 bus-status identifier as a frame") << v11 << good11 << QByteArray(" 2) 2.0 Rx FFFFFFFF 1 11") << entry;
    QTest::newRow("2.0 length disagrees with the data") << v20 << good20 << QByteArray(" 2 2.0 DT 0100 Rx 3 AA BB") << entry;
    // A classic frame holds at most 8 bytes whatever its DLC, so 12 bytes in a DT record are
    // refused.
    QTest::newRow("2.0 classic frame of 12 bytes")
        << v20 << good20 << QByteArray(" 2 2.0 DT 0100 Rx 12 00 01 02 03 04 05 06 07 08 09 0A 0B") << entry;
    QTest::newRow("2.0 remote request for 9 bytes") << v20 << good20 << QByteArray(" 2 2.0 RR 0100 Tx 9") << entry;
    QTest::newRow("2.1 unknown direction word") << v21 << good21 << QByteArray(" 2 2.0 DT 1 0100 Xx - 1 11") << entry;
    QTest::newRow("2.1 classic DLC 9 with 12 bytes")
        << v21 << good21 << QByteArray(" 2 2.0 DT 1 0100 Rx - 9 00 01 02 03 04 05 06 07 08 09 0A 0B") << entry;
    // FD DLC 9 stands for 12 bytes, so 9 bytes disagree with it.
    QTest::newRow("2.1 FD DLC 9 with 9 bytes")
        << v21 << good21 << QByteArray(" 2 2.0 FD 1 0100 Rx - 9 00 01 02 03 04 05 06 07 08") << entry;
    // The length column is "-", so the 10 data bytes alone would set the length, and 10 is not a
    // length a CAN FD frame can have.
    QTest::newRow("2.1 FD length outside the FD table")
        << v21 << good21 << QByteArray(" 2 2.0 FB 1 0100 Rx - - 00 01 02 03 04 05 06 07 08 09") << entry;
    QTest::newRow("2.1 DLC above 15") << v21 << good21 << QByteArray(" 2 2.0 FD 1 0100 Rx - 16 01") << entry;
    QTest::newRow("2.1 remote request DLC above 15") << v21 << good21 << QByteArray(" 2 2.0 RR 1 0102 Rx - 99") << entry;
    QTest::newRow("2.1 remote request negative DLC") << v21 << good21 << QByteArray(" 2 2.0 RR 1 0102 Rx - -4") << entry;
    QTest::newRow("2.1 standard identifier above 7FF") << v21 << good21 << QByteArray(" 2 2.0 DT 1 0800 Rx - 1 11") << entry;
    QTest::newRow("2.1 truncated last line") << v21 << good21 << QByteArray(" 2 2.0 DT 1 0100 Rx - 8 01 02") << entry;
    // 3.0 decides standard or extended by value, so an identifier above 1FFFFFFF fits neither.
    QTest::newRow("3.0 identifier above 1FFFFFFF")
        << v30 << good21 << QByteArray(" 2 2.0 DT 1 20000000 Rx - 1 11") << entry;
}

void TestTraceReader::impossibleRecords()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, good);
    QFETCH(QByteArray, bad);
    QFETCH(TraceEntry, entry);
    // The bad record last, without a final line break, as a file cut off while written ends.
    const TraceLoadResult result = parseTraceData(header + good + "\n" + bad, QStringLiteral("t.trc"));
    QVERIFY2(result.ok, qPrintable(result.error));
    // The good record before the bad one is read unchanged.
    QVERIFY(sameEntries(result.frames, {entry}));
    // A refused record is not a non-frame: nonFrameLines stays 0.
    QCOMPARE(result.nonFrameLines, 0);
    QCOMPARE(result.unreadableLines, 1);
    // The quote is the record trimmed, so " 2) 2.0 …" is quoted without its leading space.
    QCOMPARE(result.firstUnreadable, QString::fromLatin1(bad.trimmed()));
}

void TestTraceReader::csvLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<TraceEntry>("entry");

    // An FD frame holding the bytes 0 to 63, with the matching data words "00 01 … 3f ", the
    // largest payload a frame holds.
    TraceEntry sixtyFour = makeEntry(0, 0x7FF, Fd, {});
    QByteArray sixtyFourWords;
    sixtyFour.length = 64;
    for (int i = 0; i < 64; ++i) {
        sixtyFour.data[i] = quint8(i);
        sixtyFourWords += QByteArray::number(i, 16).rightJustified(2, '0') + ' ';
    }
    // One word more: 65 bytes exceed what a frame holds, so the line must be unreadable.
    QByteArray sixtyFive;
    for (int i = 0; i < 65; ++i)
        sixtyFive += QByteArray::number(i, 16).rightJustified(2, '0') + ' ';

    // The second time column is the host time, kept apart from the frame time: 1.500042 s is
    // 1500042 µs.
    TraceEntry withHost = makeEntry(1500000, 0x1A2, Tx, {0xDE, 0xAD});
    withHost.hostTime = 1500042;
    QTest::newRow("classic with host time")
        << QByteArray("00:00:01.500000,00:00:01.500042,Tx,0X1A2,Engine,2.0,2,DE AD") << true << withHost;
    // Five hex digits make the identifier extended even though 0x123 would fit a standard one.
    QTest::newRow("five digits are extended")
        << QByteArray("00:00:00.000001,,Rx,0x00123,,2.0,0,") << true << makeEntry(1, 0x123, Ext, {});
    QTest::newRow("no prefix, lower-case hex")
        << QByteArray("0:0:0,,Rx,7ff,,FD+BRS,1,0a") << true << makeEntry(0, 0x7FF, Fd | Brs, {0x0A});
    // A remote frame carries no data; its length comes from the Length field, here 4.
    QTest::newRow("remote takes its length from the length field")
        << QByteArray("00:00:00.000000,,Rx,0X100,,RTR,4,") << true << makeEntry(0, 0x100, Rtr, {}, 4);
    // Unlike .trc ER records, a CSV error frame keeps its identifier and data bytes.
    QTest::newRow("error frame with its bytes")
        << QByteArray("00:00:00,,Rx,0X100,,ERR,2,01 02") << true << makeEntry(0, 0x100, Err, {1, 2});
    QTest::newRow("64 bytes in an FD frame")
        << QByteArray("00:00:00,,Rx,0X7FF,,FD,64,") + sixtyFourWords << true << sixtyFour;
    QTest::newRow("largest extended identifier")
        << QByteArray("00:00:00,,Tx,0X1FFFFFFF,,2.0,0,") << true << makeEntry(0, 0x1FFFFFFF, Ext | Tx, {});
    // Lines that cannot be a frame are unreadable, not a wrong frame.
    QTest::newRow("65 bytes are more than a frame holds")
        << QByteArray("00:00:00,,Rx,0X7FF,,FD,65,") + sixtyFive << false << TraceEntry();
    QTest::newRow("length disagrees with the data")
        << QByteArray("00:00:00,,Rx,0X100,,ERR,8,01 02") << false << TraceEntry();
    QTest::newRow("truncated last line")
        << QByteArray("00:00:00,,Rx,0X100,,2.0,8,01 02 03") << false << TraceEntry();
    QTest::newRow("classic frame of 12 bytes")
        << QByteArray("00:00:00,,Rx,0X100,,2.0,12,00 01 02 03 04 05 06 07 08 09 0A 0B") << false
        << TraceEntry();
    QTest::newRow("FD frame of 9 bytes")
        << QByteArray("00:00:00,,Rx,0X100,,FD,9,00 01 02 03 04 05 06 07 08") << false << TraceEntry();
    QTest::newRow("remote request for 9 bytes")
        << QByteArray("00:00:00.000000,,Rx,0X100,,RTR,70,") << false << TraceEntry();
    QTest::newRow("direction neither Rx nor Tx")
        << QByteArray("00:00:00,,Xx,0X100,,2.0,1,01") << false << TraceEntry();
    QTest::newRow("standard identifier above 7FF")
        << QByteArray("00:00:00,,Rx,0X800,,2.0,1,01") << false << TraceEntry();
    QTest::newRow("extended identifier above 1FFFFFFF")
        << QByteArray("00:00:00,,Rx,0X20000000,,2.0,1,01") << false << TraceEntry();
    // Fields after the eighth are ignored; a line with only seven is unreadable, as the row below
    // shows.
    QTest::newRow("a ninth field is ignored")
        << QByteArray("00:00:00,,Rx,0X100,,2.0,1,01,extra") << true << makeEntry(0, 0x100, Std, {1});
    QTest::newRow("unknown type") << QByteArray("00:00:00,,Rx,0X100,,CANXL,1,01") << false << TraceEntry();
    // Each data word must be exactly two hex digits.
    QTest::newRow("three-character data word")
        << QByteArray("00:00:00,,Rx,0X100,,2.0,1,011") << false << TraceEntry();
    QTest::newRow("seven fields") << QByteArray("00:00:00,,Rx,0X100,,2.0,1") << false << TraceEntry();
    QTest::newRow("bad time") << QByteArray("00:00,,Rx,0X100,,2.0,1,01") << false << TraceEntry();
    QTest::newRow("bad host time") << QByteArray("00:00:00,x,Rx,0X100,,2.0,1,01") << false << TraceEntry();
    // 0x123456789 needs 33 bits and is refused.
    QTest::newRow("identifier over 32 bits")
        << QByteArray("00:00:00,,Rx,0X123456789,,2.0,1,01") << false << TraceEntry();
    QTest::newRow("empty identifier") << QByteArray("00:00:00,,Rx,0x,,2.0,1,01") << false << TraceEntry();
    QTest::newRow("negative length") << QByteArray("00:00:00,,Rx,0X100,,2.0,-1,01") << false << TraceEntry();
    // A length that overflows the integer is unreadable instead of wrapping to a small value.
    QTest::newRow("length overflows")
        << QByteArray("00:00:00,,Rx,0X100,,2.0,99999999999999999999999,01") << false << TraceEntry();
}

void TestTraceReader::csvLines()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, readable);
    QFETCH(TraceEntry, entry);
    // Each row is placed as the only line under the CSV header and parsed as t.csv.
    const QByteArray file = "Time,HostTime,Direction,CAN-ID,Name,Type,Length,Data\n" + line + "\n";
    const TraceLoadResult result = parseTraceData(file, QStringLiteral("t.csv"));
    // An unreadable line does not refuse the file: ok stays true, with zero frames and one
    // unreadable line.
    QVERIFY(result.ok);
    QCOMPARE(result.format, QStringLiteral("Orvalink trace CSV"));
    if (readable) {
        QCOMPARE(result.unreadableLines, 0);
        QVERIFY(sameEntries(result.frames, {entry}));
    } else {
        QCOMPARE(result.frames.size(), 0);
        QCOMPARE(result.unreadableLines, 1);
        // Long lines are quoted in part (unreadableLineQuote has the rule).
        const QString whole = QString::fromLatin1(line);
        // Lines over 120 characters are quoted as their first 120 plus an ellipsis, so only that
        // prefix is compared.
        if (whole.size() <= 120)
            QCOMPARE(result.firstUnreadable, whole);
        else
            QVERIFY(result.firstUnreadable.startsWith(whole.first(120)));
    }
}

void TestTraceReader::unreadableLineQuote_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("quoted");

    const QByteArray csvHeader = "Time,HostTime,Direction,CAN-ID,Name,Type,Length,Data\n";
    const QByteArray trcHeader = ";$FILEVERSION=2.1\n;$COLUMNS=N,O,T,B,I,d,R,L,D\n";
    // A mebibyte of NUL bytes holds no line break, so it reads as one huge line after the last
    // record.
    const QByteArray nuls(1 << 20, '\0');
    const QByteArray x120(120, 'x');
    // U+2026, appended to a quote that was cut.
    const QString ellipsis(QChar(0x2026));

    // A crash-damaged trace: the last record is followed by a megabyte of NULs.
    QTest::newRow("csv, megabyte of NULs")
        << csvHeader + "00:00:00,,Rx,0X1,,2.0,0,\n" + nuls
        << QString::fromLatin1(nuls.first(120)) + ellipsis;
    QTest::newRow("trc, megabyte of NULs")
        << trcHeader + " 1 0.1 DT 1 0100 Rx - 1 11\n" + nuls << QString::fromLatin1(nuls.first(120)) + ellipsis;
    // 120 characters is the cut-off: exactly 120 are quoted whole, while 121 become the first 120
    // plus the ellipsis.
    QTest::newRow("csv, 120 characters quoted whole") << csvHeader + x120 + "\n" << QString::fromLatin1(x120);
    QTest::newRow("csv, 121 characters cut to 120")
        << csvHeader + x120 + "y\n" << QString::fromLatin1(x120) + ellipsis;
    // The quote starts after the record's leading space, so the cut falls 120 characters into the
    // trimmed line.
    QTest::newRow("trc, long record cut to 120")
        << trcHeader + " 1 0.1 DT 1 0100 Rx - 1 " + QByteArray(300, 'A') + "\n"
        << QString::fromLatin1(QByteArray("1 0.1 DT 1 0100 Rx - 1 ") + QByteArray(300, 'A')).first(120) + ellipsis;
}

void TestTraceReader::unreadableLineQuote()
{
    QFETCH(QByteArray, bytes);
    // Each input has exactly one bad line, so firstUnreadable is that line's quote.
    const TraceLoadResult result = parseTraceData(bytes, QStringLiteral("q"));
    QVERIFY(result.ok);
    QCOMPARE(result.unreadableLines, 1);
    QTEST(result.firstUnreadable, "quoted");
}

void TestTraceReader::lineBreaks()
{
    // CR, LF and CRLF each end one line; blank lines and a missing final break are fine.
    const QByteArray file = "\r\n  \rTime,HostTime,Direction,CAN-ID,Name,Type,Length,Data\r"
                            "00:00:01,,Rx,0X001,,2.0,0,\n\n"
                            "00:00:02,,Rx,0X002,,2.0,0,\r\n"
                            "00:00:03,,Rx,0X003,,2.0,0,";
    // With an empty name only the content can identify the format. The header follows a CRLF, a
    // line of spaces and a CR.
    const TraceLoadResult result = parseTraceData(file, QString());
    QVERIFY(result.ok);
    // Whole seconds become microseconds: 00:00:02 is 2000000.
    QVERIFY(sameEntries(result.frames, {makeEntry(1000000, 1, Std, {}), makeEntry(2000000, 2, Std, {}),
                                        makeEntry(3000000, 3, Std, {})}));
}

void TestTraceReader::largeFileAcrossBlocks_data()
{
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::addColumn<bool>("utf8Names");
    QTest::newRow("LF, ASCII") << QByteArray("\n") << false;
    QTest::newRow("CRLF, UTF-8 names") << QByteArray("\r\n") << true;
    QTest::newRow("CR only, UTF-8 names") << QByteArray("\r") << true;
}

void TestTraceReader::largeFileAcrossBlocks()
{
    // Several megabytes, so lines fall on every position around the reader's block ends.
    QFETCH(QByteArray, lineEnd);
    QFETCH(bool, utf8Names);
    // 90000 rows of roughly 40 bytes each exceed 3 MiB, which is checked below.
    constexpr int kFrames = 90000;
    QByteArray file = "Time,HostTime,Direction,CAN-ID,Name,Type,Length,Data" + lineEnd;
    for (int i = 0; i < kFrames; ++i) {
        // Row i has time i µs, identifier i mod 0x800 in three hex digits, and one data byte i mod
        // 256. In the UTF-8 cases every third row has a name with two- and three-byte characters,
        // so a block can end inside a character.
        file += "00:00:00." + QByteArray::number(i).rightJustified(6, '0') + ",,Rx,0X"
                + QByteArray::number(i % 0x800, 16).rightJustified(3, '0') + ','
                + (utf8Names && i % 3 == 0 ? "Z\xC3\xA4hler\xE2\x80\x94" : "N") + ",2.0,1,"
                + QByteArray::number(i % 256, 16).rightJustified(2, '0') + lineEnd;
    }
    // More than three default-sized blocks, so many lines straddle a block end.
    QVERIFY(file.size() > 3 * (1 << 20));
    const TraceLoadResult result = parseTraceData(file, QString());
    QVERIFY(result.ok);
    QCOMPARE(result.unreadableLines, 0);
    QCOMPARE(result.frames.size(), kFrames);
    for (int i = 0; i < kFrames; ++i) {
        const TraceEntry &e = result.frames[i];
        // quint8(i) is i mod 256, the byte written for row i.
        QVERIFY2(e.time == quint64(i) && e.id == quint32(i % 0x800) && e.length == 1 && e.data[0] == quint8(i),
                 qPrintable(QString::number(i)));
    }
}

void TestTraceReader::badInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("unreadable");

    const QByteArray csvHeader = "Time,HostTime,Direction,CAN-ID,Name,Type,Length,Data\n";
    const QByteArray trcHeader = ";$FILEVERSION=2.1\n;$COLUMNS=N,O,T,B,I,d,R,L,D\n";
    constexpr int kMegabyte = 1 << 20;

    // Blank lines alone identify no format, so the file is refused, with no unreadable lines
    // counted.
    QTest::newRow("10 million empty lines") << QByteArray(10'000'000, '\n') << false << 0 << 0;
    // After a CSV header the same blank lines are skipped, giving an empty but accepted trace.
    QTest::newRow("10 million empty lines after a CSV header")
        << csvHeader + QByteArray(10'000'000, '\n') << true << 0 << 0;
    // A 4 MiB line is one unreadable line and does not hide the good row after it.
    QTest::newRow("line of 4 megabytes in a CSV")
        << csvHeader + QByteArray(4 * kMegabyte, 'A') + "\n00:00:00,,Rx,0X1,,2.0,0,\n" << true << 1 << 1;
    // A megabyte of digits matches no format and is refused.
    QTest::newRow("line of a megabyte of digits")
        << QByteArray(kMegabyte, '7') + "\n" << false << 0 << 0;
    // A DT record with DLC 8 followed by kMegabyte / 3 = 349525 "AA " words, about a megabyte, is
    // one unreadable record.
    QTest::newRow("megabyte of data words in a trc record")
        << trcHeader + " 1 0.1 DT 1 0100 Rx - 8 " + QByteArray(kMegabyte / 3, 'x').replace("x", "AA ") + "\n"
        << true << 0 << 1;
    // The explicit length 26 keeps the NUL inside the row, where it ends the data word. The 100
    // trailing NULs form a second unreadable line.
    QTest::newRow("NUL bytes")
        << csvHeader + QByteArray("00:00:00,,Rx,0X1,,2.0,1,0\0", 26) + "\n" + QByteArray(100, '\0') << true << 0
        << 2;
    // Both rows hold byte sequences that are not valid UTF-8 and count as unreadable.
    QTest::newRow("invalid UTF-8")
        << csvHeader + "\xff\xfe\xc3\x28,,Rx,0X1,,2.0,0,\n00:00:00,,Rx,0X2,,2.0,1,\xe2\x82\n" << true << 0 << 2;
    // An offset of 1e400 overflows a double, 123456789 hex exceeds 32 bits, the remote length
    // overflows, and a negative offset is refused: four unreadable records, no frames.
    QTest::newRow("numbers that overflow in a trc")
        << trcHeader + " 1 1e400 DT 1 0100 Rx - 1 11\n 2 0.1 DT 1 123456789 Rx - 1 11\n"
                       " 3 0.1 RR 1 0100 Rx - 999999999999999999999999\n 4 -5 DT 1 0100 Rx - 0\n"
        << true << 0 << 4;
    // Lines shaped like 1.0 records still identify the file without a header; one has an offset
    // that overflows, the other a DLC that overflows, so both are unreadable.
    QTest::newRow("numbers that overflow in an old trc")
        << QByteArray(" 1) 99999999999999999999999999 0100 1 11\n 2) 1 0100 99999999999999999999 11\n")
        << true << 0 << 2;
    // The UTF-8 byte-order mark that opens the file is skipped, so the header is recognised.
    QTest::newRow("only a BOM and a header") << "\xef\xbb\xbf" + csvHeader << true << 0 << 0;
}

void TestTraceReader::badInput()
{
    QFETCH(QByteArray, bytes);
    const TraceLoadResult result = parseTraceData(bytes, QStringLiteral("bad"));
    QTEST(result.ok, "ok");
    // The file is refused exactly when an error text is given: every refusal has a reason, and no
    // accepted file has one.
    QCOMPARE(result.error.isEmpty(), result.ok);
    QTEST(int(result.frames.size()), "frames");
    QTEST(int(result.unreadableLines), "unreadable");
    // Even damaged input never yields a frame longer than kMaxLength.
    for (const TraceEntry &e : result.frames)
        QVERIFY(e.length <= TraceEntry::kMaxLength);
}

void TestTraceReader::mutatedFilesNeverMisreport()
{
    // Random damage to real files: every result is either ok or carries a reason, never both,
    // and no frame is longer than 64 bytes.
    const QByteArray seeds[] = {readAll(kTraces + "small_v2_1.trc"), readAll(kTraces + "small_v1_0.trc"),
                                QByteArray("Time,HostTime,Direction,CAN-ID,Name,Type,Length,Data\n"
                                           "00:00:01.000000,,Rx,0X1A2,,FD+BRS,3,01 02 03\n"
                                           "00:00:02.000000,,Tx,0X00000005,,RTR,2,\n")};
    // A fixed seed applies the same edits on every run, so a failure reproduces.
    QRandomGenerator random(20261216);
    for (const QByteArray &seed : seeds) {
        QVERIFY(!seed.isEmpty());
        for (int round = 0; round < 300; ++round) {
            QByteArray bytes = seed;
            // 1 to 20 edits per round. Each one overwrites a byte, deletes up to 39 bytes, or
            // inserts a copy of up to 30 bytes taken from elsewhere in the buffer.
            const int edits = 1 + random.bounded(20);
            for (int i = 0; i < edits; ++i) {
                const int at = random.bounded(int(bytes.size()));
                switch (random.bounded(3)) {
                case 0: bytes[at] = char(random.bounded(256)); break;
                case 1: bytes.remove(at, random.bounded(40)); break;
                default: bytes.insert(at, bytes.mid(random.bounded(int(bytes.size())), 30)); break;
                }
                // Keeps the buffer non-empty, since bounded needs a positive bound for the next
                // edit's position.
                if (bytes.isEmpty())
                    bytes = "x";
            }
            const TraceLoadResult result = parseTraceData(bytes, QStringLiteral("m"));
            // Exactly one of these holds: the file is accepted, or its error text is not empty.
            QVERIFY(result.ok != !result.error.isEmpty());
            // A refused file keeps no frames.
            QVERIFY(result.ok || result.frames.isEmpty());
            for (const TraceEntry &e : result.frames)
                QVERIFY(e.length <= TraceEntry::kMaxLength);
        }
    }
}

void TestTraceReader::fuzzFindingsReadAlikeInEveryBlock_data()
{
    QTest::addColumn<QString>("path");
    // Inputs kept from fuzzing runs, taken in name order; an empty directory fails the test rather
    // than passing silently.
    const QDir findings(QStringLiteral(RARO_TEST_DATA "/fuzz-findings"));
    const QStringList names = findings.entryList({"*.trc", "*.csv"}, QDir::Files, QDir::Name);
    QVERIFY(!names.isEmpty());
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << findings.filePath(name);
}

void TestTraceReader::fuzzFindingsReadAlikeInEveryBlock()
{
    // Where the reader's decoding blocks end must not change what a file reads as.
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Reading at kTraceBlockBytes, the default block size, gives the reference result.
    const TraceLoadResult whole = parseTraceData(bytes, kTraceBlockBytes);
    // Block sizes run from 1 to one byte past the file's size, so the largest sizes read the file
    // in a single block. The work grows with the square of the file size.
    for (qsizetype block = 1; block <= bytes.size() + 1; ++block) {
        const TraceLoadResult split = parseTraceData(bytes, block);
        QCOMPARE(split.ok, whole.ok);
        QCOMPARE(split.error, whole.error);
        QCOMPARE(split.format, whole.format);
        QVERIFY(split.frames == whole.frames);
        QCOMPARE(split.nonFrameLines, whole.nonFrameLines);
        QCOMPARE(split.nonFrameKinds, whole.nonFrameKinds);
        QCOMPARE(split.unreadableLines, whole.unreadableLines);
        QCOMPARE(split.firstUnreadable, whole.firstUnreadable);
    }
}

void TestTraceReader::openFailure()
{
    QTemporaryDir dir;
    // Nothing is created in the temporary directory, so opening the file must fail.
    const TraceLoadResult result = readTraceFile(dir.filePath("missing.trc"));
    QVERIFY(!result.ok);
    // The message names the file without its directory. The system's reason follows the colon, and
    // the size check requires that reason not to be empty.
    QVERIFY2(result.error.startsWith("Cannot open missing.trc: "), qPrintable(result.error));
    QVERIFY(result.error.size() > QStringLiteral("Cannot open missing.trc: ").size());
}

namespace {

// Every field a caller reads, so that a difference names itself.
void compareResults(const TraceLoadResult &actual, const TraceLoadResult &expected)
{
    QCOMPARE(actual.ok, expected.ok);
    QCOMPARE(actual.error, expected.error);
    QCOMPARE(actual.format, expected.format);
    QCOMPARE(actual.nonFrameLines, expected.nonFrameLines);
    QCOMPARE(actual.nonFrameKinds, expected.nonFrameKinds);
    QCOMPARE(actual.unreadableLines, expected.unreadableLines);
    QCOMPARE(actual.firstUnreadable, expected.firstUnreadable);
    // frameCount is compared with the expected list's size: a streamed result counts the frames it
    // handed out without holding them.
    QCOMPARE(actual.frameCount, qint64(expected.frames.size()));
    QVERIFY(sameEntries(actual.frames, expected.frames));
}

} // namespace

void TestTraceReader::blockSizeIndependence_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("blockBytes");

    QList<QPair<QString, QByteArray>> files;
    const QDir small(kTraces);
    // Every committed small trace, whatever its format.
    for (const QString &name : small.entryList(QDir::Files, QDir::Name))
        files.append({name, readAll(kTraces + name)});
    // Guards against an empty or moved directory silently dropping cases.
    QVERIFY(files.size() >= 6);
    const QByteArray csv = "Time,HostTime,Direction,CAN-ID,Name,Type,Length,Data";
    const QByteArray rows = "00:00:01.000000,,Rx,0X1A2,,2.0,2,01 02";
    files.append({"CSV, CR only", csv + "\r" + rows + "\r\r" + rows + "\r"});
    files.append({"CSV, CR LF", csv + "\r\n" + rows + "\r\n\r\n" + rows});
    files.append({"CSV, unreadable UTF-8 line", csv + "\n" + rows + "\n\xC3\xA4\xE2\x80\x94 x\n" + rows + "\n"});
    files.append({"trc 2.1 with a late $COLUMNS",
                  QByteArray(";$FILEVERSION=2.1\n 1 0.1 DT 0100 Rx 1 11\n;$COLUMNS=N,O,T,I,d,L,D\n")});
    files.append({"ASC at line 3", QByteArray("x\ny\ndate Mon\n")});
    for (const auto &[name, bytes] : files) {
        // Sizes 1, 2, 3 and 7 put boundaries at nearly every position in short files; 64 and 4096
        // split larger files at fewer places.
        for (int blockBytes : {1, 2, 3, 7, 64, 4096})
            QTest::addRow("%s, %d-byte blocks", qPrintable(name), blockBytes) << bytes << blockBytes;
    }
}

void TestTraceReader::blockSizeIndependence()
{
    // Every file reads the same whatever the block size, down to a byte at a time.
    QFETCH(QByteArray, bytes);
    QFETCH(int, blockBytes);
    compareResults(parseTraceData(bytes, blockBytes), parseTraceData(bytes, kTraceBlockBytes));
}

void TestTraceReader::byteOrderMark_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("blockBytes");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("unreadable");
    QTest::addColumn<QString>("firstUnreadable");

    const QByteArray bom = "\xEF\xBB\xBF";
    const QByteArray csvHeader = "Time,HostTime,Direction,CAN-ID,Name,Type,Length,Data\n";
    const QByteArray csvRow = "00:00:01.000000,,Rx,0X1A2,,2.0,1,AA\n";
    // A mark on an inner line stays at the front of that line's quote as U+FEFF.
    const QString csvQuote = QChar(0xFEFF) + QString::fromLatin1(csvRow.trimmed());
    // A mark before a record's leading spaces is a word of its own, which shifts the words;
    // a mark before a header line turns it into a record.
    const QByteArray trcVersion = ";$FILEVERSION=1.1\n";
    const QByteArray trcRow = "     1)      1059.9  Rx         0123  1  01\n";
    const QByteArray trcComment = ";$STARTTIME=43000.5\n";

    // 1-byte blocks put every line at a block start; 1 MiB blocks put them in the middle.
    for (int blockBytes : {1, 5, int(kTraceBlockBytes)}) {
        const QByteArray blocks = " in " + QByteArray::number(blockBytes) + "-byte blocks";
        // At the very start the mark is skipped, so the header and the row read normally.
        QTest::newRow("CSV, mark at file start" + blocks)
            << bom + csvHeader + csvRow << blockBytes << 1 << 0 << QString();
        // The marked row is unreadable; the unmarked row after it is the one frame.
        QTest::newRow("CSV, mark line after the header" + blocks)
            << csvHeader + bom + csvRow + csvRow << blockBytes << 1 << 1 << csvQuote;
        QTest::newRow("CSV, mark line between rows" + blocks)
            << csvHeader + csvRow + bom + csvRow + csvRow << blockBytes << 2 << 1 << csvQuote;
        QTest::newRow("trc, mark at file start" + blocks)
            << bom + trcVersion + trcRow << blockBytes << 1 << 0 << QString();
        // chopped(1) drops only the line break. The record's leading spaces stay because the mark
        // in front of them keeps them from being trimmed.
        QTest::newRow("trc, mark before a record" + blocks)
            << trcVersion + trcRow + bom + trcRow << blockBytes << 1 << 1
            << QChar(0xFEFF) + QString::fromLatin1(trcRow.chopped(1));
        // With the mark before it, the comment line is no longer seen as a comment, so it counts
        // as an unreadable record.
        QTest::newRow("trc, mark before a comment" + blocks)
            << trcVersion + trcRow + bom + trcComment << blockBytes << 1 << 1
            << QChar(0xFEFF) + QString::fromLatin1(trcComment.trimmed());
    }
}

void TestTraceReader::byteOrderMark()
{
    // Only the mark that opens the file is skipped; elsewhere it is part of its line, wherever
    // that line sits against the reader's blocks.
    QFETCH(QByteArray, bytes);
    QFETCH(int, blockBytes);
    // Blocks of 1 and 5 bytes put marked lines at block starts and at shifting offsets. The mark
    // must be judged by its place in the file, not by its place in the block.
    const TraceLoadResult result = parseTraceData(bytes, blockBytes);
    QVERIFY2(result.ok, qPrintable(result.error));
    QTEST(int(result.frames.size()), "frames");
    QTEST(int(result.unreadableLines), "unreadable");
    QTEST(result.firstUnreadable, "firstUnreadable");
}

void TestTraceReader::framesHandedOverByBlock()
{
    // A 2.1 file pulled through TraceFileReader in small blocks: the frames arrive block by
    // block, a few at a time, none in the result, and together they are the whole file;
    // stopping after the first block that held frames leaves the file's first frames.
    const QString path = kTraces + "small_v2_1.trc";
    // Reference read of the whole file; more than 50 frames guarantee that many 256-byte blocks
    // are needed.
    const TraceLoadResult whole = readTraceFile(path);
    QVERIFY(whole.ok && whole.frames.size() > 50);
    const qint64 fileSize = QFileInfo(path).size();

    TraceFileReader reader;
    // Opens with 256-byte blocks; the format is already known right after opening.
    QVERIFY(reader.open(path, 256));
    QCOMPARE(reader.format(), TraceFormat::PcanTrc);
    QCOMPARE(reader.fileSize(), fileSize);
    QList<TraceEntry> handed;
    QList<TraceEntry> block;
    qint64 lastBytes = 0;
    int blocks = 0;
    qsizetype largestBlock = 0;
    bool progressInOrder = true;
    // Each call fills block with the frames decoded from the next stretch of the file and returns
    // false once the file is done.
    while (reader.nextBlock(block)) {
        handed += block;
        largestBlock = qMax(largestBlock, block.size());
        // bytesRead must never go back and never pass the file size.
        progressInOrder = progressInOrder && reader.bytesRead() >= lastBytes && reader.bytesRead() <= fileSize;
        lastBytes = reader.bytesRead();
        ++blocks;
    }
    // After the last block the result carries the format and the counts but no frames, since those
    // were all handed out.
    TraceLoadResult streamed = reader.result();
    QVERIFY(streamed.ok);
    QVERIFY(progressInOrder);
    QVERIFY(streamed.frames.isEmpty());
    QCOMPARE(lastBytes, fileSize);
    QVERIFY(blocks > 10);
    // A 256-byte block holds a handful of records, never the file.
    QVERIFY(largestBlock > 0 && largestBlock <= 8);
    // The end stays the end.
    QVERIFY(!reader.nextBlock(block));
    QVERIFY(block.isEmpty());
    // Putting the handed frames back lets compareResults check them, and frameCount, against the
    // whole read.
    streamed.frames = handed;
    compareResults(streamed, whole);

    // Opening the same reader again starts from the beginning of the file.
    QVERIFY(reader.open(path, 256));
    handed.clear();
    // Stops after the first block that holds any frames.
    while (handed.isEmpty() && reader.nextBlock(block))
        handed += block;
    // close ends the read early; after it nextBlock returns false.
    reader.close();
    QVERIFY(!reader.isOpen());
    QVERIFY(!reader.nextBlock(block));
    QVERIFY(handed.size() > 0 && handed.size() < whole.frames.size());
    // Stopping early gives the file's first frames, in order.
    QVERIFY(sameEntries(handed, whole.frames.first(handed.size())));
}

void TestTraceReader::readerRefusesWithReason_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("error");
    // opens tells whether the refusal comes already at open or only while reading.
    QTest::newRow("empty") << QByteArray() << "e.trc" << false << "e.trc is empty.";
    QTest::newRow("nothing known") << QByteArray("hello\n") << "h.txt" << false
                                   << "h.txt is not a trace file this build recognises. Expected our CSV, a PCAN "
                                      ".trc, a Vector ASC or BLF log, a candump log, pcapng or pcap.";
    // Refused only once read: frames of earlier blocks are not to be kept.
    QTest::newRow("version 2 without columns, late")
        << QByteArray(";$FILEVERSION=1.1\n     1)      1059.9  Rx         0123  1  01\n;$FILEVERSION=2.1\n"
                      " 2 0.1 DT 0100 Rx 1 11\n")
        << "v.trc" << true
        << "The file declares version 2.1 but carries no $COLUMNS header, so its layout is unknown.";
    // The .log name gets the file opened for the candump reader, which refuses it only once it has
    // found no frames.
    QTest::newRow("by extension, nothing in it") << QByteArray("x y z\n") << "n.log" << true
                                                 << "n.log holds no candump log frames.";
}

void TestTraceReader::readerRefusesWithReason()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    // Reads from memory through a QBuffer, with name standing in for the path in messages and for
    // the extension.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    TraceFileReader reader;
    // 16-byte blocks put the late version change several blocks after the opening frames.
    QTEST(reader.open(buffer, name, 16), "opens");
    QList<TraceEntry> block;
    // Drains every block so that the final result is known; the frames handed out are not kept.
    while (reader.nextBlock(block)) {
    }
    // Even after frames were handed out, a late refusal leaves the result not ok.
    QVERIFY(!reader.result().ok);
    QTEST(reader.result().error, "error");
}

// Runs without a GUI application object, since none of the tests needs widgets.
QTEST_GUILESS_MAIN(TestTraceReader)
#include "tst_tracereader.moc"
