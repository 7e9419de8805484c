/*
 * Tests the transmit-list files, using TransmitRowReader as the judge of what a row actually
 * sends. The .xmt line format is covered as written by XmtFile::line and write and as parsed by
 * parseLine and read. So is the XML format of TransmitXmlFile, including the nested DBC settings,
 * and TransmitListFile, which picks the format from the file name. Rows saved and loaded in either
 * format must give the same frame and cycle. The FD lengths the row reader takes must be exactly
 * those the trace CSV round trips. The reading tests feed QBuffer data with huge lines, malformed
 * XML and random bytes, and check that bad lines are skipped without losing their neighbours.
 */
#include "tracereader.h"
#include "tracewriter.h"
#include "transmitlistfile.h"
#include "transmitrowreader.h"
#include "transmitxmlfile.h"
#include "xmtfile.h"

#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Fills every cell of a record. Cells a default-constructed record leaves empty are optional,
// which some tests rely on to exercise defaults.
TransmitListRecord row(const QString &id, bool extended, const QString &cycle,
    const QString &length, const QString &type, const QString &data, bool brs = false)
{
    TransmitListRecord r;
    r.idText = id;
    r.extended = extended;
    r.cycleText = cycle;
    r.lengthText = length;
    r.typeText = type;
    r.dataText = data;
    r.brs = brs;
    return r;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // A marker rather than an empty array, so a failed read never matches an expected prefix or
    // empty contents by accident.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // True only when the file opened and every byte was written.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QString spaces(int n)
{
    return QString(n, QLatin1Char(' '));
}

} // namespace

// Registering the type lets TransmitListRecord be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(TransmitListRecord)

class TestTransmitListFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void xmtLine_data();
    void xmtLine();
    void xmtHeader();
    void xmtParse_data();
    void xmtParse();
    void xmtSkips_data();
    void xmtSkips();
    void xmtHugeLines();
    void xmtReadsInSmallPieces_data();
    void xmtReadsInSmallPieces();
    void xmlWrite();
    void xmlRead_data();
    void xmlRead();
    void xmlDbcRows();
    void fileNames_data();
    void fileNames();
    void xmtRoundTrip();
    void xmlRoundTrip();
    void saveFailureReported();
    void missingFile();
    void binaryInput_data();
    void binaryInput();
    void rowReader_data();
    void rowReader();
    void fdLengths();
    void writtenRowsSendTheSame_data();
    void writtenRowsSendTheSame();
    void fdLengthsAgreeWithTraceCsv();
};

// Each row pairs a record with the exact .xmt line for it; an empty expected string means the
// record gives no line at all.
void TestTransmitListFiles::xmtLine_data()
{
    QTest::addColumn<TransmitListRecord>("record");
    QTest::addColumn<QString>("expected");

    // Identifiers are upper-case hex with a trailing h, and D marks a classic frame. Each byte is
    // written as two digits with h, and every line ends with Paused.
    QTest::newRow("classic with eight bytes")
        << row("0x123", false, "100", "8", "2.0", "01 02 03 04 05 06 07 08")
        << "123h" + spaces(10) + "100  8  D 01h 02h 03h 04h 05h 06h 07h 08h  Paused\n";
    // The data text "a b  ff 0" gives 0A 0B FF 00: single digits get a leading zero and the double
    // blank is accepted. Extended ids take eight digits.
    QTest::newRow("extended flag pads to eight digits") << row("0x1ABCDEF", true, "0", "4", "FD",
        "a b  ff 0") << "01ABCDEFh" + spaces(5) + " 0  4  F 0Ah 0Bh FFh 00h  Paused\n";
    // The frame goes out extended whatever the flag says, and is written so.
    QTest::newRow("large identifier without the flag is written extended") << row(
        "0x1ABCDEF", false, "0", "0", "2.0", "") << "01ABCDEFh" + spaces(5) + " 0  0  D  Paused\n";
    // Bare digits are decimal, as when the row is sent: 291 goes on the bus as 0x123.
    QTest::newRow("decimal identifier written as sent") << row(
        "291", false, "5", "1", "2.0", "7") << "123h" + spaces(10) + " 5  1  D 07h  Paused\n";
    // Without a 0x prefix "1AB" has to be decimal and does not read, so no line is written.
    QTest::newRow("bare hexadecimal digits do not read")
        << row("1AB", false, "0", "8", "2.0", "") << QString();
    QTest::newRow("remote") << row("0x7FF", false, "0", "2", "RTR", "")
                            << "7FFh" + spaces(10) + " 0  2  R  Paused\n";
    // Every byte sent is written, the zeros a short data field is padded with too.
    QTest::newRow("fd with bit-rate switch") << row("0X10", false, "10", "12", "FD+BRS", "1 2")
                                             << "010h" + spaces(10) + "10  12 B 01h 02h"
            + QString(" 00h").repeated(10) + "  Paused\n";
    // Field widths are minimums: a five-digit cycle and a length of 64 push the rest of the line
    // right rather than being cut.
    QTest::newRow("long fields are not cut") << row("0x123", false, "60000", "64", "FD", "")
                                             << "123h" + spaces(10) + "60000  64 F"
            + QString(" 00h").repeated(64) + "  Paused\n";
    // A row that does not read sends nothing, so it has no line to write.
    QTest::newRow("a part that is not a byte") << row("0x123", false, "0", "3", "2.0", "01 zz 02")
                                               << QString();
    QTest::newRow("bytes separated by commas")
        << row("0x123", false, "0", "3", "2.0", "01,02,03") << QString();
    QTest::newRow("three digits") << row("0x123", false, "0", "3", "2.0", "01 345") << QString();
    QTest::newRow("more bytes than the length")
        << row("0x123", false, "0", "1", "2.0", "01 02") << QString();
    // 13 is not a CAN FD length, and 9 is above the classic maximum of 8, so both rows give no
    // line.
    QTest::newRow("CAN FD length 13") << row("0x123", false, "0", "13", "FD", "") << QString();
    QTest::newRow("classic length 9") << row("0x123", false, "0", "9", "2.0", "") << QString();
    QTest::newRow("negative cycle") << row("0x123", false, "-5", "1", "2.0", "") << QString();
    // The type match is case-sensitive, so "FD+brs" is not FD+BRS.
    QTest::newRow("type that is not one of the four")
        << row("0x123", false, "0", "1", "FD+brs", "") << QString();
    QTest::newRow("identifier that does not read")
        << row("0xZZ", false, "0", "8", "2.0", "") << QString();

    // Only the id is set. The empty cells default to cycle 0, length 8, classic type and eight
    // zero bytes.
    TransmitListRecord missing;
    missing.idText = QStringLiteral("0x123");
    QTest::newRow("missing cells take their defaults")
        << missing << "123h" + spaces(10) + " 0  8  D" + QString(" 00h").repeated(8) + "  Paused\n";
}

void TestTransmitListFiles::xmtLine()
{
    QFETCH(TransmitListRecord, record);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromUtf8(XmtFile::line(record)), expected);
}

void TestTransmitListFiles::xmtHeader()
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // The unreadable middle row is skipped, so write returns 2, the number of lines written, not
    // 3.
    const TransmitListRecords records { row("0x123", false, "0", "1", "2.0", "01"),
        row("xyz", false, "0", "1", "2.0", "01"), row("0x124", false, "0", "1", "2.0", "02") };
    // The path given becomes the first comment line and the last argument the "saved by" line of
    // the header.
    QCOMPARE(XmtFile::write(buffer, records, "/tmp/list.xmt", "Orvalink Studio Raro"), 2);
    // The output ends with a line break, so the split ends in an empty element, matching the last
    // expected entry.
    const QStringList lines = QString::fromUtf8(buffer.data()).split(QLatin1Char('\n'));
    const QStringList expected {
        "; /tmp/list.xmt",
        ";   CAN messages saved by Orvalink Studio Raro",
        ";",
        "; Columns descriptions:",
        "; ~~~~~~~~~~~~~~~~~~~~~",
        "; +Message ID",
        "; |            +Cycle time in ms (0=manual)",
        "; |            |  +Data length",
        "; |            |  |  +Frame type",
        "; |            |  |  |  +Message data",
        "; |            |  |  |  |",
        "123h" + spaces(10) + " 0  1  D 01h  Paused",
        "124h" + spaces(10) + " 0  1  D 02h  Paused",
        "",
    };
    QCOMPARE(lines, expected);
}

void TestTransmitListFiles::xmtParse_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<TransmitListRecord>("expected");

    // Parsed ids come back as "0X" plus upper-case hex, R becomes RTR, and Paused is not kept as
    // data.
    QTest::newRow("remote 7FF") << "7FFh 0 0 R Paused" << row("0X7FF", false, "0", "0", "RTR", "");
    QTest::newRow("extended with eight bytes")
        << "18FF00A0h    100  8  D 01h 02h 03h 04h 05h 06h 07h 08h  Paused"
        << row("0X18FF00A0", true, "100", "8", "2.0", "01 02 03 04 05 06 07 08");
    // Paused is dropped wherever it stands, and byte parts are upper-cased without their h, even
    // "0BH".
    QTest::newRow("paused before the data")
        << "123h 10 2 D Paused 0ah 0BH" << row("0X123", false, "10", "2", "2.0", "0A 0B");
    // Four or more identifier digits mark the frame extended, and the id is padded to eight
    // digits.
    QTest::newRow("four digits make it extended")
        << "0123h 0 1 D 01h" << row("0X00000123", true, "0", "1", "2.0", "01");
    // The trailing h is optional, and tabs and blanks around the parts are only separators.
    QTest::newRow("identifier without h")
        << "  7ff\t1 1 D 01h  " << row("0X7FF", false, "1", "1", "2.0", "01");
    // B gives the type text FD+BRS and also sets brs.
    QTest::newRow("fd with bit-rate switch")
        << "100h 5 12 B 01h" << row("0X100", false, "5", "12", "FD+BRS", "01", true);
    QTest::newRow("fd") << "100h 5 12 F" << row("0X100", false, "5", "12", "FD", "");
    // Fields are kept as written; the row reader then refuses what does not read, so a line
    // never turns into a row that sends other bytes than it says.
    QTest::newRow("lower-case letter kept as written")
        << "100h 5 8 f" << row("0X100", false, "5", "8", "f", "");
    QTest::newRow("cycle and length that are not numbers")
        << "123h x y D" << row("0X123", false, "x", "y", "2.0", "");
    QTest::newRow("remote with data kept as written")
        << "123h 0 2 R 01h 02h" << row("0X123", false, "0", "2", "RTR", "01 02");
    // "01" without h and "zzh" are kept as data text, so the row reader, not the parser, decides
    // they do not read.
    QTest::newRow("parts without h kept as written")
        << "123h 0 2 D 01 02h zzh" << row("0X123", false, "0", "2", "2.0", "01 02 ZZ");
    QTest::newRow("bytes that are not bytes kept as written")
        << "123h 0 3 D 01h zzh 345h" << row("0X123", false, "0", "3", "2.0", "01 ZZ 345");
}

void TestTransmitListFiles::xmtParse()
{
    QFETCH(QString, line);
    QFETCH(TransmitListRecord, expected);
    // nullopt means the line is skipped entirely rather than turned into a partial row.
    const std::optional<TransmitListRecord> got = XmtFile::parseLine(line);
    QVERIFY(got.has_value());
    QCOMPARE(got->idText, expected.idText);
    QCOMPARE(got->typeText, expected.typeText);
    QCOMPARE(got->lengthText, expected.lengthText);
    QCOMPARE(got->cycleText, expected.cycleText);
    QCOMPARE(got->dataText, expected.dataText);
    QCOMPARE(got->extended, expected.extended);
    QCOMPARE(got->brs, expected.brs);
}

void TestTransmitListFiles::xmtSkips_data()
{
    QTest::addColumn<QString>("line");
    // Fewer than four parts, a bad identifier, a comment or a blank line give no record.
    QTest::newRow("three parts") << "123h 0 8";
    QTest::newRow("identifier not hexadecimal") << "XYZh 0 8 D 01h";
    QTest::newRow("only the letter h") << "h 0 8 D";
    QTest::newRow("comment") << "   ; 123h 0 8 D";
    QTest::newRow("blank") << " \t ";
}

void TestTransmitListFiles::xmtSkips()
{
    QFETCH(QString, line);
    QVERIFY(!XmtFile::parseLine(line).has_value());
    // A skipped line is not counted among the lines around it.
    QByteArray file = "123h 0 1 D 01h\n" + line.toUtf8() + "\n124h 0 1 D 02h\n";
    QBuffer buffer(&file);
    buffer.open(QIODevice::ReadOnly | QIODevice::Text);
    const TransmitListRecords records = XmtFile::read(buffer);
    QCOMPARE(records.size(), 2);
    // The second record must be the 124h line: skipping leaves no hole and no empty record in the
    // list.
    QCOMPARE(records.at(1).idText, std::optional<QString>("0X124"));
}

void TestTransmitListFiles::xmtHugeLines()
{
    // 10000 parts on one line, then a line longer than any real one, then a good line.
    QByteArray file = "123h 0 8 D";
    // i % 256 in unpadded hex gives parts 0, 1, … ff, repeated up to 10000 parts, so the part
    // count per line is not capped.
    for (int i = 0; i < 10000; ++i)
        file += " " + QByteArray::number(i % 256, 16) + "h";
    file += "\n";
    // A line over kMaxLineBytes is dropped whole; the good line after it must still be read.
    file += "7FFh 0 8 D " + QByteArray(XmtFile::kMaxLineBytes + 10, 'A') + "\n";
    file += "456h 0 1 D 01h\n";
    QBuffer buffer(&file);
    buffer.open(QIODevice::ReadOnly | QIODevice::Text);
    const TransmitListRecords records = XmtFile::read(buffer);
    QCOMPARE(records.size(), 2);
    QCOMPARE(records.at(0).dataText->split(' ').size(), 10000);
    // Bytes keep the spelling they had in the file, "0" rather than "00".
    QVERIFY(records.at(0).dataText->startsWith("0 1 2 3"));
    QCOMPARE(records.at(1).idText, std::optional<QString>("0X456"));
}

// A buffer that remembers the largest read its reader asked for.
class RequestRecordingBuffer : public QBuffer
{
public:
    using QBuffer::QBuffer;
    // Largest maxSize seen by the two low-level read hooks, which the read calls of the device
    // reach.
    qint64 largestRequest = 0;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        largestRequest = qMax(largestRequest, maxSize);
        return QBuffer::readData(data, maxSize);
    }
    qint64 readLineData(char *data, qint64 maxSize) override
    {
        largestRequest = qMax(largestRequest, maxSize);
        return QBuffer::readLineData(data, maxSize);
    }
};

void TestTransmitListFiles::xmtReadsInSmallPieces_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("ids");
    // A record padded with blanks to exactly `bytes` bytes, line feed included.
    const auto padded = [](const QByteArray &record, qint64 bytes) {
        return record + QByteArray(bytes - record.size() - 1, ' ') + "\n";
    };
    QByteArray many;
    QStringList manyIds;
    for (int i = 0; i < 5000; ++i) {
        // Ids cycle through 0x100 to 0x6FF. The expected text is upper-case with three digits, as
        // parsing gives.
        many += QByteArray::number(0x100 + i % 0x600, 16) + "h 10 1 D 01h\n";
        manyIds << QStringLiteral("0X%1").arg(0x100 + i % 0x600, 3, 16, QLatin1Char('0')).toUpper();
    }
    QTest::newRow("many lines") << many << manyIds;
    QTest::newRow("very long line between two good ones")
        << "123h 0 1 D 01h\n" + QByteArray(3 * XmtFile::kMaxLineBytes, 'x') + "\n124h 0 1 D 02h\n"
        << QStringList{"0X123", "0X124"};
    // A line of exactly kMaxLineBytes, line feed included, is kept, and the last line needs no
    // line feed.
    QTest::newRow("longest line allowed")
        << padded("125h 0 1 D 03h", XmtFile::kMaxLineBytes) + "126h 0 1 D 04h"
        << QStringList{"0X125", "0X126"};
    // One byte more and the line is dropped, while the line after it is still read.
    QTest::newRow("one byte over the longest line")
        << padded("125h 0 1 D 03h", XmtFile::kMaxLineBytes + 1) + "126h 0 1 D 04h\n"
        << QStringList{"0X126"};
    // An over-long final line with no line feed is dropped too, and the line before it is kept.
    QTest::newRow("long last line without a line feed")
        << "127h 0 1 D 05h\n" + QByteArray(2 * XmtFile::kMaxLineBytes, 'y')
        << QStringList{"0X127"};
}

void TestTransmitListFiles::xmtReadsInSmallPieces()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, ids);
    RequestRecordingBuffer buffer(&file);
    QVERIFY(buffer.open(QIODevice::ReadOnly | QIODevice::Text));
    const TransmitListRecords records = XmtFile::read(buffer);
    QStringList got;
    for (const TransmitListRecord &record : records)
        got << record.idText.value_or(QString());
    QCOMPARE(got, ids);
    // No line, short or long, makes the reader ask for a line-sized buffer.
    QVERIFY2(buffer.largestRequest <= 64 * 1024, qPrintable(QString::number(buffer.largestRequest)));
}

void TestTransmitListFiles::xmlWrite()
{
    // noType has only an id and noId only a type. The record with no id is not written, so write
    // returns 2.
    TransmitListRecord noType;
    noType.idText = QStringLiteral("291");
    TransmitListRecord noId;
    noId.typeText = QStringLiteral("2.0");
    const TransmitListRecords records { row("0x18FEF100", true, "100", "12", "FD+BRS", "01 & 02"),
        noType, noId };
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // The id is written as its text, and "&" in the data is escaped. The typeless record gets dlc
    // 8, empty data, cycle 0 and no type attribute.
    QCOMPARE(TransmitXmlFile::write(buffer, records), 2);
    const QString expected
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<transmit>\n"
          "    <message id=\"0x18FEF100\" dlc=\"12\" data=\"01 &amp; 02\" type=\"FD+BRS\" "
          "cycle=\"100\" ext=\"1\"/>\n"
          "    <message id=\"291\" dlc=\"8\" data=\"\" cycle=\"0\" ext=\"0\"/>\n"
          "</transmit>\n";
    QCOMPARE(QString::fromUtf8(buffer.data()), expected);
}

void TestTransmitListFiles::xmlRead_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QList<TransmitListRecord>>("expected");

    // A missing cycle reads as "0" and a missing ext as not extended. brs follows from the type
    // text FD+BRS.
    QTest::newRow("all attributes")
        << QByteArray("<transmit><message id=\"0x123\" dlc=\"12\" data=\"01 02\" type=\"FD+BRS\"/>"
                      "</transmit>")
        << QList<TransmitListRecord> { row("0x123", false, "0", "12", "FD+BRS", "01 02", true) };
    QTest::newRow("no type is a classic frame")
        << QByteArray("<transmit><message id=\"5\" dlc=\"1\" data=\"zz\"/></transmit>")
        << QList<TransmitListRecord> { row("5", false, "0", "1", "2.0", "zz") };
    QTest::newRow("empty dlc gives 8")
        << QByteArray("<transmit><message id=\"0x1\" dlc=\"\" type=\"RTR\"/></transmit>")
        << QList<TransmitListRecord> { row("0x1", false, "0", "8", "RTR", "") };
    // Only the exact upper-case FD+BRS sets brs; the type text itself is kept as written.
    QTest::newRow("lower-case brs is not a bit-rate switch")
        << QByteArray("<transmit><message id=\"1\" type=\"FD+brs\"/></transmit>")
        << QList<TransmitListRecord> { row("1", false, "0", "8", "FD+brs", "") };
    // message elements count at any depth, even nested in another message. The name match is
    // case-sensitive, so Message is ignored.
    QTest::newRow("messages anywhere, other names ignored")
        << QByteArray("<a><b><message id=\"1\"/></b><Message id=\"2\"/><message id=\"3\">"
                      "<message id=\"4\"/></message></a>")
        << QList<TransmitListRecord> { row("1", false, "0", "8", "2.0", ""),
               row("3", false, "0", "8", "2.0", ""), row("4", false, "0", "8", "2.0", "") };
    // Reading stops at the first XML error; the messages before it are kept and nothing after it.
    QTest::newRow("malformed keeps what came before")
        << QByteArray("<transmit><message id=\"1\"/><message id=\"2\" <message id=\"3\"/>")
        << QList<TransmitListRecord> { row("1", false, "0", "8", "2.0", "") };
    QTest::newRow("cycle and extended flag")
        << QByteArray("<transmit><message id=\"0X00000123\" dlc=\"2\" data=\"01 02\" "
                      "type=\"2.0\" cycle=\"250\" ext=\"1\"/></transmit>")
        << QList<TransmitListRecord> { row("0X00000123", true, "250", "2", "2.0", "01 02") };
    // A cycle time that does not read is kept as written: the row reader refuses it.
    QTest::newRow("ext spelled true, cycle that does not read")
        << QByteArray("<transmit><message id=\"1\" cycle=\"soon\" ext=\"True\"/>"
                      "<message id=\"2\" cycle=\"-5\" ext=\"no\"/></transmit>")
        << QList<TransmitListRecord> { row("1", true, "soon", "8", "2.0", ""),
               row("2", false, "-5", "8", "2.0", "") };
    QTest::newRow("no message elements")
        << QByteArray("<transmit><row id=\"1\"/></transmit>") << QList<TransmitListRecord> {};
    // Plain .xmt text is not XML and yields no records.
    QTest::newRow("not xml at all")
        << QByteArray("7FFh 0 0 R Paused\n") << QList<TransmitListRecord> {};
}

void TestTransmitListFiles::xmlRead()
{
    QFETCH(QByteArray, document);
    QFETCH(QList<TransmitListRecord>, expected);
    QBuffer buffer(&document);
    buffer.open(QIODevice::ReadOnly);
    const TransmitListRecords got = TransmitXmlFile::read(buffer);
    QCOMPARE(got.size(), expected.size());
    for (qsizetype i = 0; i < got.size(); ++i)
        QVERIFY2(got.at(i) == expected.at(i), qPrintable(*got.at(i).idText));
}

void TestTransmitListFiles::xmlDbcRows()
{
    // Comment, signal values, counter and checksum settings go into nested elements, and are
    // checked both as text and after reading back.
    TransmitListRecord record = row("0X120", false, "20", "8", "2.0", "5D 03 2E 22 03 02 70 00");
    record.comment = QStringLiteral("bench");
    DbcTransmitSettings dbc;
    dbc.messageName = QStringLiteral("Status");
    dbc.values = { { QStringLiteral("Speed"), 87.5 }, { QStringLiteral("Temp"), 0.1 } };
    dbc.counter = { QStringLiteral("Alive"), 15 };
    dbc.checksum.signalName = QStringLiteral("CRC");
    dbc.checksum.kind = ChecksumKind::E2eProfile2;
    // 0x1234 is written as the decimal dataid 4660.
    dbc.checksum.dataId = 0x1234;
    dbc.checksum.dataIds = { 1, 2, 250 };
    record.dbc = dbc;
    const TransmitListRecords records { record, row("0x5", false, "0", "1", "2.0", "01") };
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // Polynomial, start and xor are written for the e2e-p2 kind even though the record did not set
    // them. 0.1 is written with 17 significant digits so it reads back as the same double.
    QCOMPARE(TransmitXmlFile::write(buffer, records), 2);
    const QString expected
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<transmit>\n"
          "    <message id=\"0X120\" dlc=\"8\" data=\"5D 03 2E 22 03 02 70 00\" type=\"2.0\" "
          "cycle=\"20\" ext=\"0\" comment=\"bench\">\n"
          "        <dbc message=\"Status\">\n"
          "            <signal name=\"Speed\" value=\"87.5\"/>\n"
          "            <signal name=\"Temp\" value=\"0.10000000000000001\"/>\n"
          "            <counter signal=\"Alive\" modulus=\"15\"/>\n"
          "            <checksum signal=\"CRC\" kind=\"e2e-p2\" polynomial=\"0x1D\" "
          "start=\"0xFF\" xor=\"0x00\" dataid=\"4660\" dataids=\"1 2 250\"/>\n"
          "        </dbc>\n"
          "    </message>\n"
          "    <message id=\"0x5\" dlc=\"1\" data=\"01\" type=\"2.0\" cycle=\"0\" ext=\"0\"/>\n"
          "</transmit>\n";
    QCOMPARE(QString::fromUtf8(buffer.data()), expected);

    QByteArray document = buffer.data();
    QBuffer in(&document);
    in.open(QIODevice::ReadOnly);
    const TransmitListRecords got = TransmitXmlFile::read(in);
    QCOMPARE(got.size(), 2);
    QVERIFY(got.at(0) == record); // every value back as the same double
    // The second row had no DBC settings and reads back without them.
    QVERIFY(!got.at(1).dbc);

    // A checksum this program does not know: the row keeps no message, so it is not sent.
    document.replace("e2e-p2", "crc16-ccitt");
    QBuffer unknown(&document);
    unknown.open(QIODevice::ReadOnly);
    const TransmitListRecords refused = TransmitXmlFile::read(unknown);
    // The unknown kind still gives DBC settings, but with an empty message name, and the data text
    // is kept as written.
    QVERIFY(refused.at(0).dbc);
    QCOMPARE(refused.at(0).dbc->messageName, QString());
    QCOMPARE(refused.at(0).dataText, record.dataText);
}

void TestTransmitListFiles::fileNames_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("savesXml");
    QTest::addColumn<bool>("loadsXmt");
    // saveName adds .xmt unless the name already ends in .xml or .xmt in any letter case, so
    // "list.txt" becomes "list.txt.xmt".
    QTest::newRow("no extension") << "list"
                                  << "list.xmt" << false << false;
    QTest::newRow("upper-case XML") << "list.XML"
                                    << "list.XML" << true << false;
    QTest::newRow("mixed-case xmt") << "list.XmT"
                                    << "list.XmT" << false << true;
    QTest::newRow("other extension") << "list.txt"
                                     << "list.txt.xmt" << false << false;
}

void TestTransmitListFiles::fileNames()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    QFETCH(bool, savesXml);
    QFETCH(bool, loadsXmt);
    QCOMPARE(TransmitListFile::saveName(chosen), written);
    QCOMPARE(TransmitListFile::saveFormat(chosen) == TransmitListFile::Xml, savesXml);
    QCOMPARE(TransmitListFile::loadFormat(chosen) == TransmitListFile::Xmt, loadsXmt);
}

namespace {

// One row of every kind the list holds, as the tab writes them.
TransmitListRecords everyRowKind()
{
    // Decimal id, FD+BRS with short data, remote, small extended id and the 60000 ms cycle each
    // take a different path through the writers.
    return {
        row("0X123", false, "100", "8", "2.0", "01 02 03 04 05 06 07 08"),
        row("0X18FEF100", true, "10", "12", "FD+BRS", "aa bb", true),
        row("0X7FF", false, "0", "4", "RTR", ""),
        row("291", false, "0", "1", "FD", "5"),
        row("0X00000007", true, "60000", "2", "2.0", "1 2"),
    };
}

} // namespace

void TestTransmitListFiles::xmtRoundTrip()
{
    QTemporaryDir dir;
    // A name without extension is saved as list.xmt, and saved.path reports that final name.
    const auto saved = TransmitListFile::save(dir.filePath("list"), everyRowKind(), "Raro");
    QVERIFY(saved.ok);
    QCOMPARE(saved.written, 5);
    QCOMPARE(saved.path, dir.filePath("list.xmt"));
    QVERIFY(readAll(saved.path).startsWith("; " + dir.filePath("list.xmt").toUtf8() + "\n"));

    const auto loaded = TransmitListFile::load(saved.path);
    QVERIFY(loaded.ok);
    // Identifiers come back as the value sent, every byte sent in the file's own spelling.
    const TransmitListRecords expected {
        row("0X123", false, "100", "8", "2.0", "01 02 03 04 05 06 07 08"),
        row("0X18FEF100", true, "10", "12", "FD+BRS", "AA BB 00 00 00 00 00 00 00 00 00 00",
            true),
        row("0X7FF", false, "0", "4", "RTR", ""),
        row("0X123", false, "0", "1", "FD", "05"),
        row("0X00000007", true, "60000", "2", "2.0", "01 02"),
    };
    QCOMPARE(loaded.records.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        QVERIFY2(loaded.records.at(i) == expected.at(i), qPrintable(*expected.at(i).idText));
}

void TestTransmitListFiles::xmlRoundTrip()
{
    QTemporaryDir dir;
    const TransmitListRecords records = everyRowKind();
    // XML stores the cell texts themselves, so the loaded records equal the saved ones exactly.
    const auto saved = TransmitListFile::save(dir.filePath("list.xml"), records, "Raro");
    QVERIFY(saved.ok);
    QCOMPARE(saved.written, 5);
    const auto loaded = TransmitListFile::load(saved.path);
    QVERIFY(loaded.ok);
    // The cell texts, the cycle times and the extended flags come back unchanged.
    QCOMPARE(loaded.records.size(), records.size());
    for (qsizetype i = 0; i < records.size(); ++i)
        QVERIFY2(loaded.records.at(i) == records.at(i), qPrintable(*records.at(i).idText));
}

void TestTransmitListFiles::saveFailureReported()
{
    QTemporaryDir dir;
    const TransmitListRecords records { row("0x123", false, "0", "1", "2.0", "01") };
    const auto missingDir
        = TransmitListFile::save(dir.filePath("no/such/dir/list.xmt"), records, "R");
    // A save into a missing directory fails and creates no file.
    QVERIFY(!missingDir.ok);
    QVERIFY(!QFile::exists(dir.filePath("no/such/dir/list.xmt")));

    // A directory where the file should go: nothing is written and the failure is reported.
    QVERIFY(QDir(dir.path()).mkdir("taken.xmt"));
    QVERIFY(!TransmitListFile::save(dir.filePath("taken.xmt"), records, "R").ok);
}

void TestTransmitListFiles::missingFile()
{
    QTemporaryDir dir;
    QVERIFY(!TransmitListFile::load(dir.filePath("absent.xmt")).ok);
    QVERIFY(!TransmitListFile::load(dir.filePath("absent.xml")).ok);
}

void TestTransmitListFiles::binaryInput_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("binary as xmt") << "noise.xmt";
    QTest::newRow("binary as xml") << "noise.xml";
}

void TestTransmitListFiles::binaryInput()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    // A fixed seed makes the noise the same on every run.
    QRandomGenerator random(8);
    QByteArray noise(4 * 1024 * 1024, Qt::Uninitialized);
    for (char &c : noise)
        c = char(random.bounded(256));
    // Some lines that do read, among the noise.
    noise.insert(1000, "\n123h 0 1 D 01h\n");
    noise.insert(0, "<transmit><message id=\"1\"/>");
    const QString path = dir.filePath(name);
    QVERIFY(writeFile(path, noise));
    const auto loaded = TransmitListFile::load(path);
    // Noise is not an error for load: it reports ok and keeps only what reads.
    QVERIFY(loaded.ok);
    // Whatever was read is complete rows. (The XML reader may refuse the whole document at
    // its first undecodable byte, so only the .xmt reader is sure to find its lines.)
    if (name.endsWith(".xmt"))
        QVERIFY(!loaded.records.isEmpty());
    for (const TransmitListRecord &r : loaded.records) {
        // Every returned record has all five cells set, never a partial row.
        QVERIFY(r.idText && r.typeText && r.lengthText && r.dataText && r.cycleText);
    }
}

void TestTransmitListFiles::rowReader_data()
{
    QTest::addColumn<TransmitListRecord>("record");
    QTest::addColumn<QString>("problem"); // what the reason names; empty when the row reads
    QTest::addColumn<QByteArray>("bytes"); // sent when it reads
    QTest::addColumn<bool>("extended");

    // "1 0a" with length 3 sends 01 0A 00; the explicit size keeps the trailing zero byte.
    QTest::newRow("short data padded") << row("0x123", false, "0", "3", "2.0", "1 0a")
                                       << QString() << QByteArray("\x01\x0a\0", 3) << false;
    // 2048 is 0x800, above the 0x7FF standard maximum, so the frame goes extended without the
    // flag.
    QTest::newRow("decimal identifier above 0x7FF goes extended")
        << row("2048", false, "0", "0", "2.0", "") << QString() << QByteArray() << true;
    QTest::newRow("fd 12") << row("0x1", false, "0", "12", "FD", "ff")
                           << QString() << (QByteArray("\xff", 1) + QByteArray(11, '\0')) << false;
    QTest::newRow("remote") << row("0x1", false, "0", "2", "RTR", "") << QString() << QByteArray()
                            << false;
    QTest::newRow("blank inside the identifier")
        << row("0x 5", false, "0", "0", "2.0", "") << "\"0x 5\"" << QByteArray() << false;
    // 0x20000000 is one above the largest 29-bit identifier, 0x1FFFFFFF.
    QTest::newRow("above 29 bits") << row("0x20000000", true, "0", "0", "2.0", "")
                                   << "above 0x1FFFFFFF" << QByteArray() << false;
    QTest::newRow("commas") << row("0x1", false, "0", "3", "2.0", "01,02,03") << "\"01,02,03\""
                            << QByteArray() << false;
    QTest::newRow("letters") << row("0x1", false, "0", "3", "2.0", "01 zz 345") << "\"zz\""
                             << QByteArray() << false;
    QTest::newRow("too many bytes")
        << row("0x1", false, "0", "1", "2.0", "01 02") << "2 bytes do not fit in the length of 1"
        << QByteArray() << false;
    QTest::newRow("fd 13") << row("0x1", false, "0", "13", "FD", "") << "CAN FD length"
                           << QByteArray() << false;
    QTest::newRow("classic 9") << row("0x1", false, "0", "9", "2.0", "") << "Length: \"9\""
                               << QByteArray() << false;
    QTest::newRow("length not a number") << row("0x1", false, "0", "x", "2.0", "")
                                         << "Length: \"x\"" << QByteArray() << false;
    QTest::newRow("remote with data") << row("0x1", false, "0", "2", "RTR", "01")
                                      << "remote frame" << QByteArray() << false;
    QTest::newRow("unknown type") << row("0x1", false, "0", "1", "FD+brs", "")
                                  << "Type: \"FD+brs\"" << QByteArray() << false;
    QTest::newRow("cycle abc") << row("0x1", false, "abc", "1", "2.0", "") << "Cycle: \"abc\""
                               << QByteArray() << false;
    QTest::newRow("cycle -5") << row("0x1", false, "-5", "1", "2.0", "") << "Cycle: \"-5\""
                              << QByteArray() << false;
    QTest::newRow("cycle 0.5") << row("0x1", false, "0.5", "1", "2.0", "") << "Cycle: \"0.5\""
                               << QByteArray() << false;
    QTest::newRow("cycle above a minute")
        << row("0x1", false, "60001", "1", "2.0", "") << "Cycle: \"60001\"" << QByteArray()
        << false;
}

void TestTransmitListFiles::rowReader()
{
    QFETCH(TransmitListRecord, record);
    QFETCH(QString, problem);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, extended);
    // A result that reads has an empty problem, plus the frame and the cycle in ms; otherwise the
    // problem names the failing cell.
    const TransmitRowReader::Result read = TransmitRowReader::read(record);
    if (!problem.isEmpty()) {
        QVERIFY2(read.problem.contains(problem), qPrintable(read.problem));
        return;
    }
    QVERIFY2(read.ok(), qPrintable(read.problem));
    QCOMPARE(read.frame.data, bytes);
    QCOMPARE(read.frame.extended, extended);
    // The texts shown for it read back to the same frame.
    const TransmitRowReader::Result again
        = TransmitRowReader::read(TransmitRowReader::record(read.frame, read.cycleMs));
    QVERIFY(again.ok());
    QCOMPARE(again.frame, read.frame);
}

void TestTransmitListFiles::fdLengths()
{
    QList<int> lengths;
    for (int n = 0; n <= 70; ++n) {
        if (TransmitRowReader::isFdLength(n))
            lengths << n;
    }
    // Classic lengths 0 to 8, then the eight larger CAN FD lengths up to 64.
    const QList<int> expected { 0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64 };
    QCOMPARE(lengths, expected);
    // fdLengthAtLeast rounds up to the next valid length and stops at 64: 13 gives 16, 49 and 99
    // give 64.
    QCOMPARE(TransmitRowReader::fdLengthAtLeast(13), 16);
    QCOMPARE(TransmitRowReader::fdLengthAtLeast(49), 64);
    QCOMPARE(TransmitRowReader::fdLengthAtLeast(99), 64);
    // Stepping moves by valid lengths: 8 up gives 12, 13 up gives 20, 12 down gives 8. 64 up and 0
    // down stay at their ends.
    QCOMPARE(TransmitRowReader::fdLengthStep(8, 1), 12);
    QCOMPARE(TransmitRowReader::fdLengthStep(13, 1), 20);
    QCOMPARE(TransmitRowReader::fdLengthStep(64, 1), 64);
    QCOMPARE(TransmitRowReader::fdLengthStep(12, -1), 8);
    QCOMPARE(TransmitRowReader::fdLengthStep(0, -1), 0);
}

void TestTransmitListFiles::writtenRowsSendTheSame_data()
{
    QTest::addColumn<TransmitListRecord>("record");
    QTest::newRow("classic") << row("0x123", false, "100", "8", "2.0", "1 2 3");
    QTest::newRow("decimal") << row("291", false, "0", "2", "2.0", "ff");
    QTest::newRow("extended without the flag") << row("0x1ABCDEF", false, "5", "0", "2.0", "");
    QTest::newRow("small extended") << row("0x7", true, "0", "1", "2.0", "a");
    QTest::newRow("fd with bit-rate switch")
        << row("0x10", false, "10", "48", "FD+BRS", "1 2", true);
    QTest::newRow("remote") << row("0x7FF", false, "0", "3", "RTR", "");
}

void TestTransmitListFiles::writtenRowsSendTheSame()
{
    // Exported and read back, in either format, a row sends exactly what it sent before.
    QFETCH(TransmitListRecord, record);
    // The row must read before saving, so a difference afterwards comes from the file round trip.
    const TransmitRowReader::Result before = TransmitRowReader::read(record);
    QVERIFY2(before.ok(), qPrintable(before.problem));
    QTemporaryDir dir;
    // Both formats are saved into the same directory; the two file names keep them apart.
    for (const char *name : { "list.xmt", "list.xml" }) {
        const auto saved = TransmitListFile::save(dir.filePath(name), { record }, "Raro");
        QVERIFY(saved.ok);
        const auto loaded = TransmitListFile::load(saved.path);
        QCOMPARE(loaded.records.size(), 1);
        const TransmitRowReader::Result after = TransmitRowReader::read(loaded.records.front());
        QVERIFY2(after.ok(), qPrintable(after.problem));
        QCOMPARE(after.frame, before.frame);
        QCOMPARE(after.cycleMs, before.cycleMs);
    }
}

void TestTransmitListFiles::fdLengthsAgreeWithTraceCsv()
{
    // Every length a transmit row can send as CAN FD is one the trace CSV writes and reads
    // back unchanged; every other length neither a row nor the CSV reader takes.
    QTemporaryDir dir;
    // Every length from 0 to kMaxLength is tried, valid or not.
    for (int length = 0; length <= TraceEntry::kMaxLength; ++length) {
        const QString text = QString::number(length);
        const bool rowReads
            = TransmitRowReader::read(row("0x10", false, "0", text, "FD", "")).ok();
        TraceEntry entry;
        entry.id = 0x10;
        entry.fd = true;
        entry.isTx = true;
        entry.length = quint8(length);
        // All 64 data bytes are nonzero, so any byte kept past the length would show in the
        // comparison.
        for (int i = 0; i < TraceEntry::kMaxLength; ++i)
            entry.data[std::size_t(i)] = quint8(i + 1);
        const QString path = dir.filePath(QStringLiteral("fd%1.csv").arg(length));
        QVERIFY(writeCsvTrace(path, std::deque<TraceEntry> { entry }).ok());
        const TraceLoadResult read = readTraceFile(path);
        // The CSV gives back one frame exactly when the row reader accepts the length; any other
        // length is refused by the CSV reader too.
        QCOMPARE(read.frames.size() == 1, rowReads);
        if (rowReads)
            QVERIFY2(read.frames.front() == entry, qPrintable(text));
    }
}

// The .moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestTransmitListFiles)
#include "tst_transmitlistfiles.moc"
