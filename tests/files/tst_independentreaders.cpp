// Our readers and writers against readers nobody here wrote: python-can (ASC, BLF, candump,
// .trc), can-utils' log2asc (candump) and tshark (pcapng). The traces come from python-can's own
// writers with fixed seeds (tests/data/traces, made by make_traces.py there) and carry classic,
// extended, remote, error and CAN FD frames with BRS and ESI on two buses.

#include "independentcheck.h"
#include "tracereader.h"
#include "tracewriter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <functional>
#include <map>
#include <memory>

namespace {

const QString kSmall = QStringLiteral(RARO_REAL_DATA "/traces/small/");

struct Truth
{
    quint64 absUs = 0;
    TraceEntry entry;
    bool inTrc = false;
};

// The frames python-can wrote, with their times from the first frame (base_us).
QList<Truth> loadTruth(const QString &dir, quint64 &baseUs)
{
    QFile file(dir + "small_groundtruth.json");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject doc = QJsonDocument::fromJson(file.readAll()).object();
    baseUs = quint64(doc.value("base_us").toInteger());
    QList<Truth> frames;
    for (const QJsonValue &v : doc.value("frames").toArray()) {
        const QJsonObject o = v.toObject();
        Truth t;
        t.absUs = quint64(o.value("t_us").toInteger());
        t.inTrc = o.value("in_trc").toBool();
        TraceEntry &e = t.entry;
        e.time = quint64(o.value("t_rel_us").toInteger());
        e.bus = quint8(o.value("bus").toInt() - 1);
        e.id = quint32(o.value("id").toInteger());
        e.extended = o.value("extended").toBool();
        e.rtr = o.value("remote").toBool();
        e.error = o.value("error").toBool();
        e.fd = o.value("fd").toBool();
        e.brs = o.value("brs").toBool();
        e.esi = o.value("esi").toBool();
        e.isTx = o.value("isTx").toBool();
        const QByteArray data = QByteArray::fromHex(o.value("data").toString().toLatin1());
        std::copy(data.begin(), data.end(), e.data.begin());
        e.length = quint8(e.rtr ? o.value("dlc").toInt() : data.size());
        if (e.error) {
            e.id = 0;
            e.extended = false;
            e.length = 0;
        }
        frames.append(t);
    }
    return frames;
}

// What one reader reported about one frame.
struct Seen
{
    qint64 t = 0;
    quint32 id = 0;
    bool ext = false, rtr = false, err = false, fd = false, brs = false, esi = false, rx = true;
    int dlc = 0;
    QByteArray data;
    int ch = -1;
};

using independentcheck::pythonWithCan;

bool run(const QString &program, const QStringList &args, QByteArray &out, QString &error)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error = program + ' ' + args.join(' ') + ": " + QString::fromUtf8(p.readAllStandardError());
        return false;
    }
    out = p.readAllStandardOutput();
    return true;
}

QList<Seen> parsePython(const QByteArray &out)
{
    QList<Seen> seen;
    for (const QByteArray &line : out.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        Seen s;
        s.t = o.value("t").toInteger();
        s.id = quint32(o.value("id").toInteger());
        s.ext = o.value("ext").toBool();
        s.rtr = o.value("rtr").toBool();
        s.err = o.value("err").toBool();
        s.fd = o.value("fd").toBool();
        s.brs = o.value("brs").toBool();
        s.esi = o.value("esi").toBool();
        s.rx = o.value("rx").toBool();
        s.dlc = o.value("dlc").toInt();
        s.data = QByteArray::fromHex(o.value("data").toString().toLatin1());
        s.ch = o.value("ch").toInt();
        seen.append(s);
    }
    return seen;
}

bool flag(const QByteArray &field)
{
    return field == "1" || field == "True" || field == "true";
}

// tshark's fields: time, interface, direction, id, xtd, rtr, err, len, brs, esi, data, protocols.
QList<Seen> parseTshark(const QByteArray &out)
{
    QList<Seen> seen;
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> f = line.split('\t');
        if (f.size() < 12)
            continue;
        Seen s;
        const QList<QByteArray> secs = f[0].split('.');
        s.t = secs[0].toLongLong() * 1000000
            + (secs.size() > 1 ? (secs[1] + "000000").left(6).toLongLong() : 0);
        s.ch = f[1].toInt();
        s.rx = f[2].toUInt(nullptr, 0) != 2;
        s.id = f[3].toUInt(nullptr, 0);
        s.ext = flag(f[4]);
        s.rtr = flag(f[5]);
        s.err = flag(f[6]);
        s.dlc = f[7].toInt();
        s.brs = flag(f[8]);
        s.esi = flag(f[9]);
        s.data = QByteArray::fromHex(QByteArray(f[10]).replace(":", ""));
        // tshark 4.0 names no separate protocol for CAN FD; only FD frames carry the BRS field.
        s.fd = !f[8].isEmpty();
        seen.append(s);
    }
    return seen;
}

// How an independent reader is known to differ from the file, so that the test checks the
// rest exactly instead of giving up on the format.
struct Quirks
{
    enum class Time { Absolute, FromStart, FromHeaderMs };
    Time time = Time::Absolute;
    int channelOffset = 0; // the reader's channel for bus 0
    bool oneChannel = false; // the reader reports no bus
    bool errorFrameBare = false; // error frames come back without channel and direction
    bool emptyFdIsRemote = false;
    bool wireDlcAsLength = false; // a classic DLC of 9-15 comes back as the FD length of the code
    bool wireDlcHidden = false; // a classic DLC of 9-15 comes back as 8
    std::function<bool(const TraceEntry &)> dropped; // frames the reader skips
};

void compareSeen(
    const QList<Seen> &seen, const QList<TraceEntry> &written, quint64 startUs, const Quirks &q)
{
    QList<TraceEntry> expected;
    for (const TraceEntry &e : written) {
        if (!q.dropped || !q.dropped(e))
            expected.append(e);
    }
    QCOMPARE(seen.size(), expected.size());
    for (int i = 0; i < seen.size(); ++i) {
        const Seen &s = seen[i];
        const TraceEntry &e = expected[i];
        const QByteArray where = "frame " + QByteArray::number(i);
        qint64 t = qint64(e.time);
        if (q.time == Quirks::Time::Absolute)
            t += qint64(startUs);
        else if (q.time == Quirks::Time::FromHeaderMs)
            t += qint64(startUs % 1000);
        QVERIFY2(qAbs(s.t - t) <= 1,
            where + " time " + QByteArray::number(s.t) + " vs " + QByteArray::number(t));
        QVERIFY2(s.err == e.error, where + " error flag");
        if (!(e.error && q.errorFrameBare)) {
            QVERIFY2(s.rx == !e.isTx, where + " direction");
            if (!q.oneChannel)
                QVERIFY2(s.ch == e.bus + q.channelOffset,
                    where + " channel " + QByteArray::number(s.ch) + " for bus "
                        + QByteArray::number(e.bus));
        }
        if (e.error)
            continue;
        QVERIFY2(s.id == e.id, where + " id");
        QVERIFY2(s.ext == e.extended, where + " extended");
        QVERIFY2(s.fd == e.fd, where + " FD");
        QVERIFY2(s.brs == e.brs, where + " BRS");
        QVERIFY2(s.esi == e.esi, where + " ESI");
        const bool remote = e.rtr || (q.emptyFdIsRemote && e.fd && e.length == 0);
        QVERIFY2(s.rtr == remote, where + " remote");
        if (e.rtr) {
            QVERIFY2(s.dlc == e.length, where + " remote DLC " + QByteArray::number(s.dlc));
            continue;
        }
        int dlc = e.length;
        if (e.dlc > 8 && !q.wireDlcHidden)
            dlc = q.wireDlcAsLength ? QList<int> { 12, 16, 20, 24, 32, 48, 64 }[e.dlc - 9] : e.dlc;
        QVERIFY2(s.dlc == dlc,
            where + " DLC " + QByteArray::number(s.dlc) + " vs " + QByteArray::number(dlc));
        QVERIFY2(s.data == QByteArray(reinterpret_cast<const char *>(e.data.data()), e.length),
            where + " data " + s.data.toHex());
    }
}

} // namespace

class TestIndependentReaders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void readsPythonCanFiles_data();
    void readsPythonCanFiles();
    void writtenFilesReadBack_data();
    void writtenFilesReadBack();

private:
    QList<Truth> truth;
    quint64 baseUs = 0;
    QString python;
    // The traces python-can wrote for each live seed, written once for all formats.
    std::map<int, std::unique_ptr<QTemporaryDir>> liveDirs;
};

void TestIndependentReaders::initTestCase()
{
    // python-can wrote the headers' dates in UTC; both sides read them in the same zone.
    qputenv("TZ", "UTC");
    tzset();
    truth = loadTruth(kSmall, baseUs);
    QVERIFY(truth.size() == 200);
    python = pythonWithCan();
}

// Seeds of the traces python-can writes while the test runs, beside the committed ones (seed 0).
constexpr int kLiveSeeds[] = {7, 31337, 20261217};

// python-can writes the small set of traces (tests/data/traces/make_traces.py, the generator of
// the committed files) from seed into dir; false with the reason in error.
bool writePythonCanTraces(const QString &python, int seed, const QString &dir, QString &error)
{
    const QString code = QStringLiteral("import sys; sys.path.insert(0, sys.argv[1]); import make_traces as m; "
                                        "m.write_all_small(m.gen_small(seed=int(sys.argv[2])), sys.argv[3])");
    QByteArray out;
    return run(python,
               {QStringLiteral("-c"), code, QStringLiteral(RARO_REAL_DATA "/traces"), QString::number(seed), dir},
               out, error);
}

void TestIndependentReaders::readsPythonCanFiles_data()
{
    QTest::addColumn<int>("seed");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("format");
    // The start the file's header gives: BLF and ASC dates have milliseconds only.
    QTest::addColumn<bool>("startInMs");
    QTest::addColumn<bool>("onlyTrcFrames");
    QTest::addColumn<bool>("remoteDlcLost");
    QTest::addColumn<bool>("errorBusLost");

    for (int seed : {0, kLiveSeeds[0], kLiveSeeds[1], kLiveSeeds[2]}) {
        const QByteArray from = seed == 0 ? QByteArray("committed") : "live, seed " + QByteArray::number(seed);
        // python-can's ASC writer puts every error frame on its default channel 1.
        QTest::newRow("ASC, " + from) << seed << "small.asc"
                                      << "Vector ASC" << true << false << false << true;
        QTest::newRow("BLF, " + from) << seed << "small.blf"
                                      << "Vector BLF" << true << false << false << false;
        // Its candump writer drops a remote frame's DLC ("123#R").
        QTest::newRow("candump, " + from) << seed << "small.log"
                                          << "candump log" << false << false << true << false;
        // Its .trc writer leaves out FD, remote and error frames.
        QTest::newRow("TRC 2.1, " + from) << seed << "small_v2_1.trc"
                                          << "PCAN trace 2.1" << false << true << false << false;
    }
}

void TestIndependentReaders::readsPythonCanFiles()
{
    QFETCH(int, seed);
    QFETCH(QString, file);
    QFETCH(QString, format);
    QFETCH(bool, startInMs);
    QFETCH(bool, onlyTrcFrames);
    QFETCH(bool, remoteDlcLost);
    QFETCH(bool, errorBusLost);

    // The committed files, or a set python-can writes now from another seed.
    QString dir = kSmall;
    QList<Truth> frames = truth;
    quint64 startUs = baseUs;
    if (seed != 0) {
        if (python.isEmpty())
            QSKIP("python3 with python-can (Debian python3-can) is not installed: scripts/setup installs it.");
        std::unique_ptr<QTemporaryDir> &live = liveDirs[seed];
        if (!live) {
            auto written = std::make_unique<QTemporaryDir>();
            QString error;
            QVERIFY2(writePythonCanTraces(python, seed, written->path(), error), qPrintable(error));
            live = std::move(written);
        }
        dir = live->path() + '/';
        frames = loadTruth(dir, startUs);
        QCOMPARE(frames.size(), truth.size());
    }
    const TraceLoadResult result = readTraceFile(dir + file);
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.format, format);
    QCOMPARE(result.unreadableLines, 0);
    if (!onlyTrcFrames)
        QCOMPARE(result.startUs, startInMs ? startUs / 1000 * 1000 : startUs);
    QList<TraceEntry> expected;
    for (const Truth &t : frames) {
        if (onlyTrcFrames && !t.inTrc)
            continue;
        TraceEntry e = t.entry;
        if (remoteDlcLost && e.rtr)
            e.length = 0;
        expected.append(e);
    }
    QCOMPARE(result.frames.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        TraceEntry got = result.frames[i];
        const TraceEntry &want = expected[i];
        const QByteArray where = "frame " + QByteArray::number(i);
        QVERIFY2(qAbs(qint64(got.time) - qint64(want.time)) <= 1, where + " time");
        got.time = want.time;
        if (want.error && errorBusLost)
            got.bus = want.bus;
        if (want.error)
            got.data = want.data;
        QVERIFY2(got == want, where + " differs");
    }
}

void TestIndependentReaders::writtenFilesReadBack_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("reader");
    QTest::addColumn<int>("options");
    QTest::addColumn<int>("quirks");

    enum { None = 0, Uncompressed = 1, Trc11 = 2 };
    QTest::newRow("ASC by python-can") << int(TraceFormat::Asc) << "asc" << int(None) << 0;
    QTest::newRow("BLF by python-can") << int(TraceFormat::Blf) << "blf" << int(None) << 1;
    QTest::newRow("BLF uncompressed by python-can")
        << int(TraceFormat::Blf) << "blf" << int(Uncompressed) << 1;
    QTest::newRow("candump by python-can") << int(TraceFormat::Candump) << "log" << int(None) << 2;
    QTest::newRow("candump by log2asc") << int(TraceFormat::Candump) << "log2asc" << int(None) << 3;
    QTest::newRow("TRC 2.1 by python-can") << int(TraceFormat::PcanTrc) << "trc" << int(None) << 4;
    QTest::newRow("TRC 1.1 by python-can") << int(TraceFormat::PcanTrc) << "trc" << int(Trc11) << 5;
    QTest::newRow("pcapng by tshark") << int(TraceFormat::Pcapng) << "tshark" << int(None) << 6;
}

void TestIndependentReaders::writtenFilesReadBack()
{
    QFETCH(int, format);
    QFETCH(QString, reader);
    QFETCH(int, options);
    QFETCH(int, quirks);

    QList<TraceEntry> frames;
    for (const Truth &t : truth)
        frames.append(t.entry);
    // Classic frames that went out with a DLC of 9 to 15 (8 bytes each), on both buses.
    TraceEntry wide;
    wide.time = frames.last().time + 10;
    wide.id = 0x123;
    wide.length = 8;
    wide.dlc = 12;
    for (int i = 0; i < 8; ++i)
        wide.data[i] = quint8(0xA0 + i);
    frames.append(wide);
    wide.time += 10;
    wide.extended = true;
    wide.id = 0x1ABCDE;
    wide.dlc = 15;
    wide.bus = 1;
    wide.isTx = true;
    frames.append(wide);

    Quirks q;
    auto classicWideDlc = [](const TraceEntry &e) { return !e.fd && !e.error && e.dlc > 8; };
    // Frames left out of the file because the reader stops at them instead of skipping them.
    std::function<bool(const TraceEntry &)> notWritten;
    QString program = python;
    QStringList args;
    switch (quirks) {
    case 0: // python-can ASC
        q.time = Quirks::Time::FromHeaderMs;
        q.emptyFdIsRemote = true; // reads a CAN FD frame without data as a remote frame
        q.wireDlcAsLength = true; // reads "d C" as 24 bytes of which it keeps the 8 present
        break;
    case 1: // python-can BLF
        break;
    case 2: // python-can candump
        q.errorFrameBare = true; // builds error frames without channel or direction
        // It cannot parse a classic frame's DLC suffix ("#1122334455667788_C") and stops.
        notWritten = classicWideDlc;
        break;
    case 3: // log2asc, then python-can's ASC reader
        program = QStandardPaths::findExecutable(QStringLiteral("log2asc"));
        if (program.isEmpty())
            QSKIP("log2asc (Debian can-utils) is not installed: scripts/setup installs it.");
        q.time = Quirks::Time::FromStart;
        q.emptyFdIsRemote = true;
        notWritten = classicWideDlc; // can-utils 2020.11 predates the DLC suffix
        break;
    case 4: // python-can TRC 2.1
        q.time = Quirks::Time::FromStart;
        q.channelOffset = 1; // returns the file's bus number, which counts from 1
        // It reads only DT records (no FD, RR or ER) and drops a DT record whose DLC is 9-15.
        q.dropped = [](const TraceEntry &e) { return e.fd || e.rtr || e.error || e.dlc > 8; };
        break;
    case 5: // python-can TRC 1.1
        q.time = Quirks::Time::FromStart;
        q.oneChannel = true;
        // Version 1.1 cannot hold FD frames (our writer leaves them out); python-can's reader
        // skips error records and raises on "RTR" data words and on DLC 9-15 records.
        notWritten = [](const TraceEntry &e) { return e.rtr || e.dlc > 8; };
        q.dropped = [](const TraceEntry &e) { return e.fd || e.error; };
        break;
    case 6:
        program = QStandardPaths::findExecutable(QStringLiteral("tshark"));
        if (program.isEmpty())
            QSKIP("tshark is not installed: scripts/setup installs it.");
        // tshark 4.0 shows a classic frame's length, not the DLC of 9-15 in its last header byte.
        q.wireDlcHidden = true;
        break;
    }
    if (program.isEmpty())
        QSKIP("python3 with python-can (Debian python3-can) is not installed: scripts/setup "
              "installs it.");

    if (notWritten)
        frames.removeIf(notWritten);
    // The times: 1 ms resolution in the 1.1 file.
    if (quirks == 5) {
        for (TraceEntry &e : frames)
            e.time = (e.time + 50) / 100 * 100;
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(
        QStringLiteral("written.") + traceFormatInfo(TraceFormat(format)).suffixes.first());
    TraceWriteOptions write;
    write.file.startUs = baseUs;
    write.file.blfCompressionLevel = (options & 1) ? 0 : 6;
    if (options & 2)
        write.file.trcVersion = TraceFileOptions::TrcVersion::V1_1;
    const std::deque<TraceEntry> entries(frames.begin(), frames.end());
    const TraceSaveResult saved = writeTraceFile(path, TraceFormat(format), entries, write);
    QVERIFY2(saved.ok(), qPrintable(saved.systemError));

    // Our own reader first: every field back as written.
    const TraceLoadResult own = readTraceFile(path);
    QVERIFY2(own.ok, qPrintable(own.error));
    QCOMPARE(own.unreadableLines, 0);
    if (quirks != 5) {
        QCOMPARE(own.frames.size(), frames.size());
        for (int i = 0; i < frames.size(); ++i) {
            TraceEntry got = own.frames[i];
            TraceEntry want = frames[i];
            // ASC and BLF headers hold the start to the millisecond; the times make up the rest.
            if (format == int(TraceFormat::Asc) || format == int(TraceFormat::Blf))
                got.time = got.time + own.startUs - baseUs;
            if (want.error) {
                got.data = want.data; // the error class is not a payload
                // ASC, .trc and BLF error frames carry no FD flag.
                got.fd = want.fd;
            }
            QVERIFY2(got == want, "own reader, frame " + QByteArray::number(i));
        }
    }

    QByteArray out;
    QString error;
    if (reader == "tshark") {
        // tshark hands CAN payloads to heuristic dissectors (AUTOSAR NM, signal PDUs) that take
        // the bytes away from the data field: keep them off.
        args = { "-r", path, "--disable-protocol", "autosar-nm", "--disable-protocol", "signal_pdu",
            "--disable-protocol", "ipdum", "-T", "fields", "-E", "separator=/t", "-e",
            "frame.time_epoch", "-e", "frame.interface_id", "-e", "frame.packet_flags_direction",
            "-e", "can.id", "-e", "can.flags.xtd", "-e", "can.flags.rtr", "-e", "can.flags.err",
            "-e", "can.len", "-e", "canfd.flags.brs", "-e", "canfd.flags.esi", "-e", "data.data",
            "-e", "frame.protocols" };
        QVERIFY2(run(program, args, out, error), qPrintable(error));
        compareSeen(parseTshark(out), frames, baseUs, q);
        return;
    }
    QString readPath = path;
    QString kind = reader;
    if (reader == "log2asc") {
        readPath = dir.filePath(QStringLiteral("converted.asc"));
        QVERIFY2(run(program, { "-I", path, "-O", readPath, "can0", "can1" }, out, error),
            qPrintable(error));
        program = python;
        kind = QStringLiteral("asc");
        if (program.isEmpty())
            QSKIP("python3 with python-can (Debian python3-can) is not installed: scripts/setup "
                  "installs it.");
    }
    QVERIFY2(
        run(program, { QStringLiteral(RARO_INDEPENDENT_READER), kind, readPath },
            out, error),
        qPrintable(error));
    compareSeen(parsePython(out), frames, baseUs, q);
}

QTEST_GUILESS_MAIN(TestIndependentReaders)
#include "tst_independentreaders.moc"
