// --virtual-play from every log format: the file is read the way the option reads it, a block
// at a time on every pass, played onto a virtual bus through Qt's real virtualcan plugin (on a
// local port of this test's own), and a second client on that bus receives the frames.
#include "backend.h"
#include "fileplaysource.h"
#include "qtcanbusdriver.h"
#include "qtcanbusinterface.h"
#include "traceformat.h"
#include "tracewriter.h"
#include "virtualbusport.h"
#include "virtualtrafficsource.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(TraceFormat)

namespace {

// Frames on two buses: standard and extended, remote, CAN FD with and without BRS and ESI up to
// 64 bytes, an error frame (the virtual bus carries none, so it is not played), 2 ms apart.
std::deque<TraceEntry> recording()
{
    std::deque<TraceEntry> entries;
    for (int i = 0; i < 24; ++i) {
        TraceEntry e;
        e.time = 1000 + quint64(i) * 2000;
        e.bus = quint8(i % 2);
        e.isTx = i % 5 == 0;
        e.extended = i % 3 == 2;
        e.id = e.extended ? 0x18DA0000u + quint32(i) : 0x100u + quint32(i) * 3;
        if (i % 4 == 1) {
            e.fd = true;
            e.brs = i % 8 == 1;
            e.esi = i % 8 == 5;
            e.length = quint8(i % 3 == 0 ? 64 : 12);
        } else if (i == 6 || i == 18) {
            e.rtr = true;
            e.length = 4;
        } else if (i == 11) {
            e.error = true;
            e.id = 0;
            e.extended = false;
        } else {
            e.length = quint8(i % 9);
        }
        for (int b = 0; b < e.length && !e.rtr; ++b)
            e.data[size_t(b)] = quint8(0x11 * i + b);
        entries.push_back(e);
    }
    return entries;
}

} // namespace

class TestVirtualPlay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void playsEveryFormat_data();
    void playsEveryFormat();
    void refusesWhatItCannotRead_data();
    void refusesWhatItCannotRead();
    void stopsWhenTheFileGoesAway();

private:
    // One bus for the whole test: Qt's virtual bus server stays on the port it first took.
    Backend backend;
    std::unique_ptr<QtCanBusDriver> driver;
};

void TestVirtualPlay::initTestCase()
{
    const quint16 port = privateVirtualBusPort();
    QVERIFY(port != 0);
    backend.startMeasurement();
    driver.reset(QtCanBusDriver::createVirtual(&backend, port));
}

void TestVirtualPlay::playsEveryFormat_data()
{
    QTest::addColumn<TraceFormat>("format");
    for (TraceFormat f : { TraceFormat::Asc, TraceFormat::Blf, TraceFormat::Candump,
             TraceFormat::Pcapng, TraceFormat::PcanTrc, TraceFormat::Csv })
        QTest::newRow(qPrintable(traceFormatInfo(f).name)) << f;
}

void TestVirtualPlay::playsEveryFormat()
{
    QFETCH(TraceFormat, format);
    QTemporaryDir dir;
    const QString path
        = dir.filePath(QStringLiteral("play.") + traceFormatInfo(format).suffixes.first());
    const std::deque<TraceEntry> entries = recording();
    TraceWriteOptions options;
    options.file.startUs = 1700000000000000ull;
    QVERIFY(writeTraceFile(path, format, entries, options).ok());

    auto file = std::make_unique<FilePlaySource>();
    QString error;
    QVERIFY2(file->open(path, &error), qPrintable(error));
    QCOMPARE(file->span().frameCount, quint64(entries.size() - 1)); // without the error frame
    // Formats of absolute times count from the first frame.
    QCOMPARE(file->span().greatestUs - file->span().firstUs,
        entries.back().time - entries.front().time);

    std::unique_ptr<QtCanBusInterface> listener(
        driver->createUnlistedChannel(QStringLiteral("can1")));
    ChannelSettings settings;
    settings.fd = true;
    listener->applySettings(settings);
    listener->open();
    QVERIFY(listener->isOpen());
    VirtualTrafficSource source(*driver, QStringLiteral("can1"));
    QVERIFY2(source.start(std::move(file), &error), qPrintable(error));

    // Every frame but the error frame, from both buses, in file order; and again on the second
    // pass, read from the file again.
    QList<TraceEntry> expected;
    for (int pass = 0; pass < 2; ++pass) {
        for (const TraceEntry &e : entries) {
            if (!e.error)
                expected.append(e);
        }
    }
    QList<CanMessage> got;
    QDeadlineTimer deadline(10000);
    while (got.size() < expected.size() && !deadline.hasExpired())
        listener->readMessages(got, 100);
    source.stop();
    listener->close();
    QVERIFY2(got.size() >= expected.size(), qPrintable(QString::number(got.size())));
    const bool keepsEsi = format != TraceFormat::Csv; // our CSV has no ESI column
    for (int i = 0; i < expected.size(); ++i) {
        const TraceEntry &e = expected.at(i);
        const CanMessage &m = got.at(i);
        const QByteArray where = "frame " + QByteArray::number(i);
        QVERIFY2(m.id() == e.id && m.isExtended() == e.extended, where.constData());
        QVERIFY2(
            m.isRemote() == e.rtr && m.isFd() == e.fd && m.isBrs() == e.brs, where.constData());
        QVERIFY2(m.isEsi() == (keepsEsi && e.esi), where.constData());
        QVERIFY2(m.length() == e.length, where.constData());
        for (int b = 0; b < e.length && !e.rtr; ++b)
            QVERIFY2(m.byteAt(quint8(b)) == e.data[size_t(b)], where.constData());
        // Both buses of the file go onto the one bus played onto, as received frames.
        QVERIFY2(m.isRx() && m.bus() == 0 && m.interfaceId() == listener->id(), where.constData());
    }
}

void TestVirtualPlay::refusesWhatItCannotRead_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");
    QTest::newRow("not a trace")
        << QByteArray("shopping list\n")
        << "notes.txt is not a trace file this build recognises. Expected our CSV, a PCAN .trc, a "
           "Vector ASC or BLF log, a candump log, pcapng or pcap.";
    // A candump log of nothing but an error frame: nothing the virtual bus carries.
    QTest::newRow("error frames only")
        << QByteArray("(1436509052.249713) can0 20000080#0000000000000000\n")
        << "no frames to play";
}

void TestVirtualPlay::refusesWhatItCannotRead()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notes.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    FilePlaySource source;
    QString error;
    QVERIFY(!source.open(path, &error));
    QCOMPARE(source.span().frameCount, quint64(0));
    QTEST(error, "error");
    VirtualTrafficSource player(*driver, QStringLiteral("can1"));
    QVERIFY(!player.start(std::make_unique<FilePlaySource>(), &error));
    QCOMPARE(error, QStringLiteral("no frames to play"));
}

void TestVirtualPlay::stopsWhenTheFileGoesAway()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("play.log"));
    const std::deque<TraceEntry> entries = recording();
    QVERIFY(writeTraceFile(path, TraceFormat::Candump, entries, TraceWriteOptions()).ok());
    auto file = std::make_unique<FilePlaySource>();
    QString error;
    QVERIFY2(file->open(path, &error), qPrintable(error));
    VirtualTrafficSource source(*driver, QStringLiteral("can1"));
    QVERIFY2(source.start(std::move(file), &error), qPrintable(error));
    const quint64 count = quint64(source.frameCount());
    QTRY_VERIFY(source.position() > count);
    QVERIFY(QFile::remove(path));
    // The pass under way ends from the open file; the next cannot start.
    QTRY_VERIFY_WITH_TIMEOUT(!source.isPlaying(), 10000);
    QCOMPARE(source.error(), QStringLiteral("Cannot open play.log: No such file or directory"));
    QCOMPARE(source.position() % count, quint64(0));
    QVERIFY(source.framesSent() >= 2 * count);
}

QTEST_GUILESS_MAIN(TestVirtualPlay)
#include "tst_virtualplay.moc"
