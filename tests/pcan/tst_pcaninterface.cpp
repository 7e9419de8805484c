// PcanInterface against the simulated PCAN-Basic library: opening, sending, reading, bus
// state, reset and the counters.
#include "backend.h"
#include "pcanbasiclibrary.h"
#include "pcandriver.h"
#include "pcaninterface.h"
#include "pcansimcontrol.h"
#include "pcantestclock.h"

#include <QHash>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <set>
#include <thread>

namespace {

// Channel handle given to the simulated library. The driver names this channel PCAN-USB1, the name
// that every expected log line and debug message uses.
constexpr quint16 kHandle = 0x51;
constexpr quint32 kAvailable = 1;
// Feature flag passed to addChannel: kFdCapable makes the channel FD-capable, and 0 makes it
// classic-only.
constexpr quint32 kFdCapable = 1;
constexpr quint32 kReceiveEmpty = 0x20;

// Message-type bits of the library's records.
constexpr quint8 kRemote = 0x01;
constexpr quint8 kExtended = 0x02;
constexpr quint8 kFd = 0x04;
constexpr quint8 kBrs = 0x08;
// kEsi (0x10) is honoured only on FD records. On classic records it is ignored, and readTypeRules
// delivers such a record as plain data.
constexpr quint8 kEsi = 0x10;
// kEcho marks the library's copy of a frame this channel sent. readTypeRules and sameAsLastSent
// show such records are dropped unless kErrorFrame is also set.
constexpr quint8 kEcho = 0x20;
constexpr quint8 kErrorFrame = 0x40;
// kStatusRecord marks a record that carries no frame. It is never delivered, even together with
// kErrorFrame.
constexpr quint8 kStatusRecord = 0x80;

// Expected initialisation call for a classic channel at the default 500 kbit/s, using the code
// that openClassic pairs with 500 kbit/s.
const QString kInitClassic500k = QStringLiteral("CAN_Initialize(0x51, 0x001C, 0, 0, 0)");
// FD timing for 500 kbit/s nominal and 2 Mbit/s data. Nominal: 80 MHz / (1 × (1 + 127 + 32)) = 500
// 000. Data: 80 MHz / (1 × (1 + 31 + 8)) = 2 000 000.
const QString kTiming500k2M
    = QStringLiteral("f_clock_mhz=80, nom_brp=1, nom_tseg1=127, nom_tseg2=32, nom_sjw=32, "
                     "data_brp=1, data_tseg1=31, data_tseg2=8, data_sjw=8");

// Channel settings defaulting to classic 500 kbit/s, listening and sending. dataBitrate only
// matters when fd is true.
ChannelSettings settings(quint32 bitrate = 500000, bool fd = false, quint32 dataBitrate = 2000000,
    bool listenOnly = false)
{
    ChannelSettings s;
    s.bitrate = bitrate;
    s.fd = fd;
    s.dataBitrate = dataBitrate;
    s.listenOnly = listenOnly;
    return s;
}

// Builds a frame whose length is set to data's size, with every byte of data copied in. The send
// tests pass 12 or 64 bytes this way to check how the driver cuts them.
CanMessage frame(quint32 id, const QByteArray &data, bool extended = false)
{
    CanMessage msg;
    msg.setId(id);
    msg.setExtended(extended);
    msg.setLength(quint8(data.size()));
    for (int i = 0; i < data.size(); ++i)
        msg.setByteAt(quint8(i), quint8(data[i]));
    return msg;
}

// The frame's first length() data bytes, for comparing with counting().
QByteArray payload(const CanMessage &msg)
{
    return QByteArray(reinterpret_cast<const char *>(msg.data()), msg.length());
}

// n bytes counting up from first; for example counting(3, 0xA0) gives A0 A1 A2.
QByteArray counting(int n, int first = 1)
{
    QByteArray bytes;
    for (int i = 0; i < n; ++i)
        bytes.append(char(first + i));
    return bytes;
}

// The open sequence around a successful initialisation: listen-only first, since the adapter
// joins the bus during initialisation.
QStringList openSequence(const QString &initialisation, int listenOnly = 0)
{
    // The first call writes parameter 8, which the listenOnly test shows is the listen-only
    // switch. After initialisation come four parameter writes and a reset. Parameter 32 is the
    // error-frame switch that errorFramesAskedFor checks.
    return { QStringLiteral("CAN_SetValue(0x51, 8, 4, %1)").arg(listenOnly), initialisation,
        "CAN_SetValue(0x51, 30, 4, 0)", "CAN_SetValue(0x51, 7, 4, 1)",
        "CAN_SetValue(0x51, 15, 4, 1)", "CAN_SetValue(0x51, 32, 4, 1)", "CAN_Reset(0x51)" };
}

} // namespace

// Lets ChannelSettings serve as a QTest data column and travel in a QVariant.
Q_DECLARE_METATYPE(ChannelSettings)

namespace {

// One log message the backend emitted, reduced to its level and text.
struct LogLine
{
    log_level_t level;
    QString text;
};

} // namespace

// Each test builds one simulated channel through a fresh PcanDriver. The sim's call log and the
// log spy are cleared after setup, so each check compares only the calls and log lines caused by
// the test's own steps.
class TestPcanInterface : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void openClassic_data();
    void openClassic();
    void openFd_data();
    void openFd();
    void fdRequestedOnClassicChannel();
    void unreachableRateRefused_data();
    void unreachableRateRefused();
    void openByCondition_data();
    void openByCondition();
    void openFailure_data();
    void openFailure();
    void listenOnly_data();
    void listenOnly();
    void openTwiceDoesNothing();
    void description();
    void close();
    void closedChannelRefusesTransfers();

    void sendClassic_data();
    void sendClassic();
    void sendFd_data();
    void sendFd();
    void sendFailuresCounted();

    void readClassic_data();
    void readClassic();
    void readFd_data();
    void readFd();
    void readTypeRules_data();
    void readTypeRules();
    void readStopsAtEmptyQueue();
    void readStopsAtError_data();
    void readStopsAtError();
    void readWithZeroTimeoutReadsOnce();
    void readAppendsWithoutTouchingTheList();
    void readBadRecords_data();
    void readBadRecords();
    void sameAsLastSent_data();
    void sameAsLastSent();
    void sameAsLastSentOnFdChannel();
    void echoesComeOnlyWhenAskedFor();

    void busState_data();
    void busState();
    void resetControllerZeroesErrorCountersOnly();
    void reopenZeroesEveryCounter();

    void concurrentSendsWhileReading();

    void customClassicRate_data();
    void customClassicRate();
    void receiveTimesFromTheAdapter_data();
    void receiveTimesFromTheAdapter();
    void errorFramesAskedFor_data();
    void errorFramesAskedFor();
    void readAnsweringBusStatusKeepsRecord();
    void unplugWhileOpen_data();
    void unplugWhileOpen();
    void errorStateIndicator();

private:
    // Adds the channel to the sim with the given features and condition, then rescans a new driver
    // so the channel becomes its only interface. It applies s and clears the call log and spy.
    // Returns null if the driver listed nothing.
    PcanInterface *makeChannel(
        quint32 features, const ChannelSettings &s = settings(), quint32 condition = kAvailable);
    // makeChannel with the default condition, followed by open. The open's calls and log lines are
    // cleared, so afterwards sim.calls() starts empty.
    PcanInterface *openChannel(quint32 features, const ChannelSettings &s = settings());
    QList<LogLine> logLines() const;

    PcanSimControl sim;
    // Outlives every driver. The driver is replaced on each makeChannel and reset in cleanup,
    // which destroys the interfaces it created.
    Backend backend;
    std::unique_ptr<PcanDriver> driver;
    // Recreated in init, so each test starts with no recorded log messages.
    std::unique_ptr<QSignalSpy> logSpy;
};

void TestPcanInterface::initTestCase()
{
    QVERIFY2(sim.load(), qPrintable(sim.errorString()));
    // Backend time is read from pcantest clocks that the tests move by hand, so expected
    // timestamps are exact numbers.
    backend.setClockSources(pcantest::readBackendWall, pcantest::readBackendMonotonic);
}

void TestPcanInterface::init()
{
    // Drops the channels, queues, failure settings and call log left by the previous test.
    sim.reset();
    logSpy = std::make_unique<QSignalSpy>(&backend, &Backend::onLogMessage);
}

void TestPcanInterface::cleanup()
{
    // Also stopped here, because a failed check in readClassic or receiveTimesFromTheAdapter
    // returns before their own stop.
    backend.stopMeasurement();
    // Destroying the driver closes a channel that is still open, which prints this debug line. The
    // message is expected only in that case, because an ignoreMessage that never matches fails the
    // test.
    if (driver && !driver->interfaces().isEmpty() && driver->interfaces().first()->isOpen())
        QTest::ignoreMessage(QtDebugMsg, "PCAN interface closed: \"PCAN-USB1\"");
    driver.reset();
}

PcanInterface *TestPcanInterface::makeChannel(
    quint32 features, const ChannelSettings &s, quint32 condition)
{
    sim.addChannel(kHandle, condition, features, "PCAN-USB FD", "4.2");
    QTest::ignoreMessage(QtDebugMsg, "PCAN-Basic: library loaded");
    driver = std::make_unique<PcanDriver>(&backend);
    QTest::ignoreMessage(QtDebugMsg, "PcanDriver: Found \"PCAN-USB1\" - \"PCAN-USB FD\"");
    driver->rescan();
    // value(0) yields null when the rescan found nothing, and then no settings are applied.
    auto *iface = qobject_cast<PcanInterface *>(driver->interfaces().value(0));
    if (iface)
        iface->applySettings(s);
    sim.clearCalls();
    logSpy->clear();
    return iface;
}

PcanInterface *TestPcanInterface::openChannel(quint32 features, const ChannelSettings &s)
{
    PcanInterface *iface = makeChannel(features, s);
    QTest::ignoreMessage(QtDebugMsg, "PCAN interface opened: \"PCAN-USB1\"");
    iface->open();
    sim.clearCalls();
    logSpy->clear();
    return iface;
}

QList<LogLine> TestPcanInterface::logLines() const
{
    QList<LogLine> lines;
    // Each spy entry holds the signal's arguments: index 1 is the level and index 2 the text.
    for (const QList<QVariant> &args : *logSpy)
        lines.append({ args.at(1).value<log_level_t>(), args.at(2).toString() });
    return lines;
}

// ---- open ----

void TestPcanInterface::openClassic_data()
{
    // Each bit rate and the code that must reach CAN_Initialize as its second argument. 83.333
    // kbit/s has a code of its own, while 83 kbit/s in unreachableRateRefused has none.
    QTest::addColumn<quint32>("bitrate");
    QTest::addColumn<QString>("code");
    QTest::newRow("10 kbit/s") << 10000u << "0x672F";
    QTest::newRow("125 kbit/s") << 125000u << "0x031C";
    QTest::newRow("500 kbit/s") << 500000u << "0x001C";
    QTest::newRow("1 Mbit/s") << 1000000u << "0x0014";
    QTest::newRow("83.333 kbit/s with its own code") << 83333u << "0x852B";
    QTest::newRow("5 kbit/s") << 5000u << "0x7F7F";
}

void TestPcanInterface::openClassic()
{
    QFETCH(quint32, bitrate);
    QFETCH(QString, code);
    PcanInterface *iface = makeChannel(kFdCapable, settings(bitrate));
    QVERIFY(!iface->isOpen());
    QTest::ignoreMessage(QtDebugMsg, "PCAN interface opened: \"PCAN-USB1\"");
    iface->open();
    QVERIFY(iface->isOpen());
    QCOMPARE(iface->bitrate(), bitrate);
    // FD was not asked for, so the channel's features are not even looked at.
    QCOMPARE(
        sim.calls(), openSequence(QStringLiteral("CAN_Initialize(0x51, %1, 0, 0, 0)").arg(code)));
    QVERIFY(logLines().isEmpty());
    // What the adapter runs, as the library knows it.
    const PcanSimControl::BusSetup bus = sim.busSetup(kHandle);
    // Checks the sim's record of what the bus runs, not only the text of the call.
    QVERIFY(bus.initialized);
    QCOMPARE(qint64(bus.nominalBitrate), qint64(bitrate));
}

void TestPcanInterface::openFd_data()
{
    QTest::addColumn<quint32>("nominal");
    QTest::addColumn<quint32>("data");
    QTest::addColumn<QString>("timing");
    // Warning lines expected before the closing info line; no row expects any.
    QTest::addColumn<QStringList>("warnings");
    // The data rate the opened timing gives: 80 MHz / (data_brp × (1 + data_tseg1 + data_tseg2)).
    QTest::addColumn<quint32>("runsAt");
    QTest::newRow("500k / 2M") << 500000u << 2000000u << kTiming500k2M << QStringList() << 2000000u;
    // Data: 80 MHz / (1 × (1 + 7 + 2)) = 8 MHz. Nominal: 80 MHz / (1 × (1 + 63 + 16)) = 1 MHz.
    QTest::newRow("1M / 8M")
        << 1000000u << 8000000u
        << "f_clock_mhz=80, nom_brp=1, nom_tseg1=63, nom_tseg2=16, nom_sjw=16, data_brp=1, "
           "data_tseg1=7, data_tseg2=2, data_sjw=2"
        << QStringList() << 8000000u;
    // Nominal: 80 MHz / (5 × 160) = 100 kbit/s. Data: 80 MHz / (2 × 40) = 1 Mbit/s.
    QTest::newRow("100k / 1M")
        << 100000u << 1000000u
        << "f_clock_mhz=80, nom_brp=5, nom_tseg1=127, nom_tseg2=32, nom_sjw=32, data_brp=2, "
           "data_tseg1=31, data_tseg2=8, data_sjw=8"
        << QStringList() << 1000000u;
}

void TestPcanInterface::openFd()
{
    QFETCH(quint32, nominal);
    QFETCH(quint32, data);
    QFETCH(QString, timing);
    QFETCH(QStringList, warnings);
    PcanInterface *iface = makeChannel(kFdCapable, settings(nominal, true, data));
    // Reads 0 before opening; it reports the data rate actually opened, not the requested one.
    QCOMPARE(iface->dataBitrate(), 0u);
    QTest::ignoreMessage(QtDebugMsg, "PCAN interface opened: \"PCAN-USB1\"");
    iface->open();
    QVERIFY(iface->isOpen());
    QTEST(iface->dataBitrate(), "runsAt");
    // An FD request first queries parameter 22, the feature check that decides between FD and
    // classic. It then initialises with a timing string instead of a bit-rate code.
    QCOMPARE(sim.calls(),
        QStringList { "CAN_GetValue(0x51, 22, 4)" }
            + openSequence(QStringLiteral("CAN_InitializeFD(0x51, \"%1\")").arg(timing)));
    const PcanSimControl::BusSetup bus = sim.busSetup(kHandle);
    QCOMPARE(bus.nominalBitrate, double(nominal));
    QCOMPARE(bus.dataBitrate, double(data));

    const QList<LogLine> lines = logLines();
    // Warnings come first, then exactly one info line naming the timing.
    QCOMPARE(lines.size(), warnings.size() + 1);
    for (int i = 0; i < warnings.size(); ++i) {
        QCOMPARE(lines[i].level, log_level_warning);
        QCOMPARE(lines[i].text, warnings[i]);
    }
    QCOMPARE(lines.last().level, log_level_info);
    QCOMPARE(lines.last().text,
        QStringLiteral("PCAN: PCAN-USB1 opening in CAN FD mode with %1").arg(timing));
}

void TestPcanInterface::fdRequestedOnClassicChannel()
{
    // Features 0 make the channel classic-only. The FD request falls back to classic 500 kbit/s
    // with one warning instead of leaving the channel closed.
    PcanInterface *iface = makeChannel(0, settings(500000, true));
    QTest::ignoreMessage(QtDebugMsg, "PCAN interface opened: \"PCAN-USB1\"");
    iface->open();
    QVERIFY(iface->isOpen());
    QCOMPARE(iface->dataBitrate(), 0u); // opened without CAN FD
    QCOMPARE(
        sim.calls(), QStringList { "CAN_GetValue(0x51, 22, 4)" } + openSequence(kInitClassic500k));
    const QList<LogLine> lines = logLines();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0].level, log_level_warning);
    QCOMPARE(lines[0].text,
        QString::fromUtf8("PCAN: PCAN-USB1 does not support CAN FD — opening in "
                          "classic CAN mode, FD frames on the bus will not be "
                          "received"));
    // After the fallback the channel no longer advertises FD.
    QCOMPARE(iface->capabilities() & CapFd, 0u);

    // An FD frame goes out as a classic frame of at most 8 bytes.
    sim.clearCalls();
    // A 12-byte FD frame with BRS goes out classic: type 0x00 drops the FD and BRS bits, and the
    // length is cut to 8.
    CanMessage fdFrame = frame(0x123, counting(12));
    fdFrame.setFd(true);
    fdFrame.setBrs(true);
    QVERIFY(iface->sendMessage(fdFrame));
    QCOMPARE(sim.calls(),
        QStringList { "CAN_Write(0x51, id=0x123, type=0x00, len=8, data=0102030405060708)" });
}

void TestPcanInterface::unreachableRateRefused_data()
{
    QTest::addColumn<quint32>("features");
    QTest::addColumn<ChannelSettings>("requested");
    // The only library calls expected: none for a classic rate, and just the feature query for an
    // FD request. An initialisation is never expected.
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("logged");
    const QString noCode83k
        = QString::fromUtf8("PCAN: PCAN-USB1 has no bit-rate code for 83000 bit/s — the channel "
                            "stays closed");
    QTest::newRow("classic 83 kbit/s")
        << 0u << settings(83000) << QStringList() << QStringList { noCode83k };
    QTest::newRow("classic 2 Mbit/s")
        << 0u << settings(2000000) << QStringList()
        << QStringList { QString::fromUtf8("PCAN: PCAN-USB1 has no bit-rate code for 2000000 "
                                           "bit/s — the channel stays closed") };
    QTest::newRow("FD nominal 33 kbit/s")
        << kFdCapable << settings(33000, true) << QStringList { "CAN_GetValue(0x51, 22, 4)" }
        << QStringList { QString::fromUtf8("PCAN: PCAN-USB1 has no bit timing for 33000 bit/s in "
                                           "CAN FD mode — the channel stays closed") };
    QTest::newRow("FD data 3 Mbit/s")
        << kFdCapable << settings(500000, true, 3000000)
        << QStringList { "CAN_GetValue(0x51, 22, 4)" }
        << QStringList { QString::fromUtf8("PCAN: PCAN-USB1 has no data bit timing for 3000000 "
                                           "bit/s — the channel stays closed") };
    // This request first falls back to classic and then finds no classic code for 83 kbit/s, so
    // both the warning and the error are logged.
    QTest::newRow("FD asked of a classic channel at 83 kbit/s")
        << 0u << settings(83000, true) << QStringList { "CAN_GetValue(0x51, 22, 4)" }
        << QStringList { QString::fromUtf8("PCAN: PCAN-USB1 does not support CAN FD — opening in "
                                           "classic CAN mode, FD frames on the bus will not be "
                                           "received"),
               noCode83k };
}

// A rate the adapter cannot run never reaches it: no other rate is put on the bus instead.
void TestPcanInterface::unreachableRateRefused()
{
    QFETCH(quint32, features);
    QFETCH(ChannelSettings, requested);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, logged);
    PcanInterface *iface = makeChannel(features, requested);
    iface->open();
    QVERIFY(!iface->isOpen());
    QCOMPARE(sim.calls(), calls);
    QVERIFY(!sim.busSetup(kHandle).initialized);
    QStringList texts;
    for (const LogLine &line : logLines())
        texts << line.text;
    QCOMPARE(texts, logged);
    // The error is always the last line, even after the fallback warning.
    QCOMPARE(logLines().last().level, log_level_error);
}

void TestPcanInterface::openByCondition_data()
{
    // The channel condition the sim reports: 1 and 3 let the channel open, while 2 refuses it with
    // the given text.
    QTest::addColumn<quint32>("condition");
    QTest::addColumn<QString>("failure");
    QTest::newRow("available") << kAvailable << QString();
    QTest::newRow("in use by PCAN-View, still connectable") << 3u << QString();
    QTest::newRow("occupied by another application")
        << 2u << "The hardware is already in use by another application";
}

void TestPcanInterface::openByCondition()
{
    QFETCH(quint32, condition);
    QFETCH(QString, failure);
    PcanInterface *iface = makeChannel(0, settings(), condition);
    QVERIFY(iface);
    if (failure.isEmpty()) {
        QTest::ignoreMessage(QtDebugMsg, "PCAN interface opened: \"PCAN-USB1\"");
        iface->open();
        QVERIFY(iface->isOpen());
        // An opened channel also accepts a send.
        QVERIFY(iface->sendMessage(frame(0x1, counting(1))));
        return;
    }
    // A refusal is reported twice: as a Qt warning and as an error-level line through the backend.
    const QByteArray warning
        = "Failed to open PCAN channel \"PCAN-USB1\" : \"" + failure.toLatin1() + '"';
    QTest::ignoreMessage(QtWarningMsg, warning.constData());
    iface->open();
    QVERIFY(!iface->isOpen());
    QCOMPARE(logLines().last().text, QString::fromUtf8("PCAN: cannot open PCAN-USB1 — ") + failure);
}

void TestPcanInterface::openFailure_data()
{
    QTest::addColumn<bool>("fd");
    QTest::addColumn<QByteArray>("libraryText");
    // What the sim's error-text call returns. With 0 the text comes back. With 0x8000 the driver
    // falls back to "Unknown error" plus the failing status 0x4000 in eight hex digits. An empty
    // libraryText leaves the sim's own text for that status.
    QTest::addColumn<quint32>("textResult");
    QTest::addColumn<QString>("reason");
    QTest::newRow("classic, library explains")
        << false << QByteArray("The channel is already in use") << 0u
        << "The channel is already in use";
    QTest::newRow("FD, library explains")
        << true << QByteArray("Wrong timing") << 0u << "Wrong timing";
    QTest::newRow("the library's own text")
        << false << QByteArray() << 0u << "The parameter is not supported";
    QTest::newRow("error text unavailable")
        << false << QByteArray() << 0x8000u << "Unknown error (0x00004000)";
    // 300 bytes come back as 256, because the text is cut at that size.
    QTest::newRow("error text fills the buffer")
        << false << QByteArray(300, 'E') << 0u << QString(256, QLatin1Char('E'));
}

void TestPcanInterface::openFailure()
{
    QFETCH(bool, fd);
    QFETCH(QByteArray, libraryText);
    QFETCH(quint32, textResult);
    QFETCH(QString, reason);
    PcanInterface *iface = makeChannel(kFdCapable, settings(500000, fd));
    // Every initialisation now fails with status 0x4000, whether classic or FD.
    sim.setInitializeResult(kHandle, 0x4000);
    sim.setErrorText(libraryText, textResult);
    const QByteArray warning
        = "Failed to open PCAN channel \"PCAN-USB1\" : \"" + reason.toLatin1() + '"';
    QTest::ignoreMessage(QtWarningMsg, warning.constData());
    iface->open();
    QVERIFY(!iface->isOpen());

    const QStringList calls = sim.calls();
    // The program's texts are English: language 0x09.
    QCOMPARE(calls.last(), QStringLiteral("CAN_GetErrorText(0x00004000, 9)"));
    QCOMPARE(sim.calls(QStringLiteral("CAN_SetValue")),
        QStringList { "CAN_SetValue(0x51, 8, 4, 0)" }); // nothing after the failed initialisation
    QVERIFY(sim.calls(QStringLiteral("CAN_Reset")).isEmpty());
    const QList<LogLine> lines = logLines();
    QCOMPARE(lines.last().level, log_level_error);
    QCOMPARE(lines.last().text, QString::fromUtf8("PCAN: cannot open PCAN-USB1 — ") + reason);

    // Still closed: transfers are refused without reaching the library.
    sim.clearCalls();
    // The failed open left the channel closed. Transfers fail without a library call, and the
    // refused send is not counted as a tx error.
    QList<CanMessage> got;
    QVERIFY(!iface->readMessages(got, 0));
    QVERIFY(!iface->sendMessage(frame(1, {})));
    QCOMPARE(iface->txErrorCount(), 0u);
    QVERIFY(sim.calls().isEmpty());
}

void TestPcanInterface::listenOnly_data()
{
    QTest::addColumn<bool>("requested");
    // The status the sim returns when parameter 8 is written. Only a refusal of a requested
    // listen-only keeps the channel closed.
    QTest::addColumn<quint32>("refusal");
    QTest::addColumn<QStringList>("errors");
    QTest::newRow("requested and accepted") << true << 0u << QStringList();
    // Joining actively would acknowledge frames on a bus the user meant only to watch.
    QTest::newRow("requested and refused")
        << true << 0x8000u
        << QStringList { QString::fromUtf8(
               "PCAN: PCAN-USB1 refused listen-only mode (The parameter value is invalid), so it "
               "was not connected: it would acknowledge frames and could send error frames on "
               "the bus") };
    QTest::newRow("not requested") << false << 0u << QStringList();
    // When listen-only was not asked for, a refusal to switch it off does not stop the open.
    QTest::newRow("not requested, parameter refused") << false << 0x8000u << QStringList();
}

void TestPcanInterface::listenOnly()
{
    QFETCH(bool, requested);
    QFETCH(quint32, refusal);
    QFETCH(QStringList, errors);
    PcanInterface *iface = makeChannel(0, settings(500000, false, 2000000, requested));
    if (refusal)
        sim.failSetValue(kHandle, 8, refusal);
    // The channel opens unless listen-only was requested and refused.
    const bool opens = !(requested && refusal);
    if (opens)
        QTest::ignoreMessage(QtDebugMsg, "PCAN interface opened: \"PCAN-USB1\"");
    iface->open();
    QCOMPARE(iface->isOpen(), opens);
    // Parameter 8 is written exactly once, with 1 when requested and 0 otherwise, even when the
    // write is refused.
    QCOMPARE(sim.calls(QStringLiteral("CAN_SetValue(0x51, 8,")),
        QStringList { QStringLiteral("CAN_SetValue(0x51, 8, 4, %1)").arg(requested ? 1 : 0) });
    // Set before the initialisation, so the adapter joins the bus already listening.
    // (indexOf matches a whole entry.)
    const QStringList calls = sim.calls();
    QCOMPARE(calls.indexOf(QRegularExpression("CAN_SetValue\\(0x51, 8, .*")), 0);
    // The initialisation comes right after the parameter write, or not at all (-1) when the
    // refusal stopped the open.
    QCOMPARE(calls.indexOf(QRegularExpression("CAN_Initialize\\(.*")), opens ? 1 : -1);
    QCOMPARE(sim.busSetup(kHandle).initialized, opens);
    QCOMPARE(sim.busSetup(kHandle).listenOnly, requested && opens);
    QStringList logged;
    for (const LogLine &line : logLines()) {
        QCOMPARE(line.level, log_level_error);
        logged << line.text;
    }
    QCOMPARE(logged, errors);
    // Listen-only is offered as a capability whatever the outcome of this open.
    QCOMPARE(iface->capabilities() & CapListenOnly, uint32_t(CapListenOnly));
}

void TestPcanInterface::openTwiceDoesNothing()
{
    PcanInterface *iface = openChannel(0);
    // A second open of an open channel makes no library call.
    iface->open();
    QVERIFY(sim.calls().isEmpty());
    QVERIFY(iface->isOpen());
}

void TestPcanInterface::description()
{
    PcanInterface *iface = makeChannel(0, settings(83333));
    // The description shows the bit rate in whole kbit/s, so 83333 becomes 83. applySettings on a
    // closed channel updates it at once.
    QCOMPARE(iface->description(), QStringLiteral("PCAN-USB FD @ 83 kbps"));
    iface->applySettings(settings(1000000));
    QCOMPARE(iface->description(), QStringLiteral("PCAN-USB FD @ 1000 kbps"));
    QCOMPARE(iface->bitrate(), 1000000u);
    // Nothing PCAN does not have.
    QCOMPARE(iface->capabilities() & (CapSamplePoint | CapOneShot | CapTripleSampling), 0u);
    QCOMPARE(iface->identity(), DeviceIdentity());
    QVERIFY(!iface->hasTermination());
    QCOMPARE(iface->modeText(), QString());
    int tx = -1, rx = -1;
    // PCAN gives no error-counter values here: errorCounters returns false.
    QVERIFY(!iface->errorCounters(tx, rx));
    QCOMPARE(iface->spareCount(), 0u);
}

void TestPcanInterface::close()
{
    PcanInterface *iface = openChannel(kFdCapable, settings(500000, true));
    QTest::ignoreMessage(QtDebugMsg, "PCAN interface closed: \"PCAN-USB1\"");
    iface->close();
    QVERIFY(!iface->isOpen());
    // Closing uninitialises the channel once, and a second close makes no call.
    QCOMPARE(sim.calls(), QStringList { "CAN_Uninitialize(0x51)" });
    sim.clearCalls();
    iface->close();
    QVERIFY(sim.calls().isEmpty());

    // Reopened classic, the channel reads and writes classic records again.
    iface->applySettings(settings());
    QTest::ignoreMessage(QtDebugMsg, "PCAN interface opened: \"PCAN-USB1\"");
    iface->open();
    QVERIFY(iface->sendMessage(frame(0x10, counting(1))));
    // The filter "CAN_Write" also matches CAN_WriteFD entries, so a count of one rules out an FD
    // write alongside the classic one.
    QCOMPARE(sim.calls(QStringLiteral("CAN_Write")).size(), 1);
    QVERIFY(sim.calls(QStringLiteral("CAN_Write("))
                .first()
                .startsWith(QStringLiteral("CAN_Write(0x51, id=0x10")));
}

void TestPcanInterface::closedChannelRefusesTransfers()
{
    // A channel that was never opened: reads leave got untouched, sends fail, the bus state reads
    // BusOff, a reset zeroes nothing, and no library call is made.
    PcanInterface *iface = makeChannel(0);
    QList<CanMessage> got { frame(7, {}) };
    QVERIFY(!iface->readMessages(got, 10));
    QCOMPARE(got.size(), 1);
    QVERIFY(!iface->sendMessage(frame(1, counting(2))));
    QCOMPARE(iface->busState(), CanBusState::BusOff);
    iface->resetController();
    QCOMPARE(iface->txErrorCount(), 0u);
    QCOMPARE(iface->txFrameCount(), 0u);
    QVERIFY(sim.calls().isEmpty());
}

// ---- send ----

void TestPcanInterface::sendClassic_data()
{
    QTest::addColumn<CanMessage>("msg");
    // The sim's text for the single write. Type bit 0x01 means remote and 0x02 extended, and all 8
    // data bytes are printed, zero past len.
    QTest::addColumn<QString>("call");
    QTest::newRow("standard data frame") << frame(
        0x123, counting(8)) << "CAN_Write(0x51, id=0x123, type=0x00, len=8, data=0102030405060708)";
    QTest::newRow("extended data frame") << frame(0x18FEF100, counting(3, 0xA0),
        true) << "CAN_Write(0x51, id=0x18FEF100, type=0x02, len=3, data=A0A1A20000000000)";
    CanMessage remote = frame(0x7FF, {});
    remote.setRemote(true);
    // The remote frame keeps its requested length 4 but carries no data.
    remote.setLength(4);
    QTest::newRow("standard remote frame")
        << remote << "CAN_Write(0x51, id=0x7FF, type=0x01, len=4, data=0000000000000000)";
    CanMessage extRemote = frame(0x1ABCDE, {}, true);
    extRemote.setRemote(true);
    QTest::newRow("extended remote frame")
        << extRemote << "CAN_Write(0x51, id=0x1ABCDE, type=0x03, len=0, data=0000000000000000)";
    QTest::newRow("empty frame") << frame(
        0, {}) << "CAN_Write(0x51, id=0x0, type=0x00, len=0, data=0000000000000000)";
    // On a classic channel only the first 8 of 64 bytes go out, with len=8.
    QTest::newRow("64-byte frame is cut to 8") << frame(
        0x55, counting(64)) << "CAN_Write(0x51, id=0x55, type=0x00, len=8, data=0102030405060708)";
}

void TestPcanInterface::sendClassic()
{
    QFETCH(CanMessage, msg);
    QFETCH(QString, call);
    PcanInterface *iface = openChannel(0);
    QVERIFY(iface->sendMessage(msg));
    QCOMPARE(sim.calls(), QStringList { call });
    // Each accepted write counts one tx frame.
    QCOMPARE(iface->txFrameCount(), 1u);
    QCOMPARE(iface->txErrorCount(), 0u);
}

void TestPcanInterface::sendFd_data()
{
    QTest::addColumn<CanMessage>("msg");
    // FD writes print dlc rather than a length and all 64 data bytes, zero-padded.
    QTest::addColumn<QString>("call");
    const QString zeros64(128, QLatin1Char('0'));
    CanMessage brs = frame(0x123, counting(64));
    brs.setFd(true);
    brs.setBrs(true);
    QString all64;
    for (int i = 1; i <= 64; ++i)
        all64 += QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
    // Type 0x0C is FD (0x04) with BRS (0x08), and 64 bytes are DLC 15.
    QTest::newRow("FD with bit-rate switch")
        << brs << "CAN_WriteFD(0x51, id=0x123, type=0x0C, dlc=15, data=" + all64 + ")";
    CanMessage fd13 = frame(0x1FFFFFFF, counting(13), true);
    fd13.setFd(true);
    // 13 bytes exceed the 12 of DLC 9, so DLC 10 (16 bytes) is used. 26 hex digits of data
    // followed by 102 zeros make the 64 printed bytes.
    QTest::newRow("FD extended, 13 bytes padded to DLC 10")
        << fd13
        << "CAN_WriteFD(0x51, id=0x1FFFFFFF, type=0x06, dlc=10, data=0102030405060708090A0B0C0D"
            + zeros64.mid(26) + ")";
    CanMessage classicRemote = frame(0x300, {});
    classicRemote.setRemote(true);
    classicRemote.setLength(2);
    // A classic remote frame on an FD channel keeps type 0x01, and its length 2 goes out as the
    // DLC.
    QTest::newRow("classic remote frame on an FD channel")
        << classicRemote << "CAN_WriteFD(0x51, id=0x300, type=0x01, dlc=2, data=" + zeros64 + ")";
    CanMessage fdRemote = frame(0x300, counting(2));
    fdRemote.setFd(true);
    fdRemote.setRemote(true);
    // FD together with remote: the remote bit is dropped (type 0x04) and the 2 data bytes are
    // sent.
    QTest::newRow("FD frames have no remote form")
        << fdRemote
        << "CAN_WriteFD(0x51, id=0x300, type=0x04, dlc=2, data=0102" + zeros64.mid(4) + ")";
    QTest::newRow("classic data frame on an FD channel")
        << frame(0x42, counting(8))
        << "CAN_WriteFD(0x51, id=0x42, type=0x00, dlc=8, data=0102030405060708" + zeros64.mid(16)
            + ")";
    // Without the FD flag, 12 bytes are cut to 8 even on an FD channel.
    QTest::newRow("12-byte classic frame on an FD channel is cut to 8")
        << frame(0x43, counting(12))
        << "CAN_WriteFD(0x51, id=0x43, type=0x00, dlc=8, data=0102030405060708" + zeros64.mid(16)
            + ")";
}

void TestPcanInterface::sendFd()
{
    QFETCH(CanMessage, msg);
    QFETCH(QString, call);
    PcanInterface *iface = openChannel(kFdCapable, settings(500000, true));
    QVERIFY(iface->sendMessage(msg));
    QCOMPARE(sim.calls(), QStringList { call });
    QCOMPARE(iface->txFrameCount(), 1u);
}

void TestPcanInterface::sendFailuresCounted()
{
    PcanInterface *iface = openChannel(0);
    // Write status 0x1 is a refusal. Each refused send returns false and raises txErrorCount, not
    // txFrameCount. The successful third send leaves the error count at 2.
    sim.setWriteResult(kHandle, 0x1);
    QVERIFY(!iface->sendMessage(frame(1, counting(1))));
    QVERIFY(!iface->sendMessage(frame(2, counting(1))));
    QCOMPARE(iface->txErrorCount(), 2u);
    QCOMPARE(iface->txFrameCount(), 0u);
    sim.setWriteResult(kHandle, 0);
    QVERIFY(iface->sendMessage(frame(3, counting(1))));
    QCOMPARE(iface->txErrorCount(), 2u);
    QCOMPARE(iface->txFrameCount(), 1u);
    QCOMPARE(sim.calls(QStringLiteral("CAN_Write(")).size(), 3);
    QVERIFY(logLines().isEmpty()); // refused writes are counted, not logged
}

// ---- read ----

void TestPcanInterface::readClassic_data()
{
    QTest::addColumn<quint32>("id");
    // The record's message-type bits; length is how many of the 8 queued bytes the record carries.
    QTest::addColumn<quint8>("type");
    QTest::addColumn<quint8>("length");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<bool>("remote");
    QTest::newRow("standard data frame") << 0x123u << quint8(0) << quint8(8) << false << false;
    QTest::newRow("extended data frame") << 0x18FEF100u << kExtended << quint8(5) << true << false;
    QTest::newRow("remote frame") << 0x7FFu << kRemote << quint8(0) << false << true;
    // The extended flag comes from the type bit, not from the size of the identifier.
    QTest::newRow("extended identifier below 0x800")
        << 0x10u << kExtended << quint8(1) << true << false;
}

void TestPcanInterface::readClassic()
{
    QFETCH(quint32, id);
    QFETCH(quint8, type);
    QFETCH(quint8, length);
    QFETCH(bool, extended);
    QFETCH(bool, remote);
    PcanInterface *iface = openChannel(0);
    QVERIFY(backend.startMeasurement());
    // Wall clock at the start, converted from ms to µs. The monotonic clock then moves 2.5 ms, so
    // the frame read now is stamped start + 2500 µs.
    const quint64 start = quint64(pcantest::backendWallMs.load()) * 1000;
    pcantest::backendMonotonicNs += 2500000; // 2.5 ms into the measurement
    sim.queueMessage(kHandle, id, type, length, counting(8, 0x31));

    QList<CanMessage> got;
    QVERIFY(iface->readMessages(got, 10));
    backend.stopMeasurement();
    QCOMPARE(got.size(), 1);
    const CanMessage &msg = got[0];
    QCOMPARE(msg.id(), id);
    QCOMPARE(msg.isExtended(), extended);
    QCOMPARE(msg.isRemote(), remote);
    QVERIFY(!msg.isFd());
    QVERIFY(!msg.isBrs());
    QVERIFY(!msg.isErrorFrame());
    QVERIFY(msg.isRx());
    QCOMPARE(msg.interfaceId(), quint16(0));
    QCOMPARE(payload(msg), counting(length, 0x31));
    QCOMPARE(msg.timestampUs(), start + 2500); // the newest frame read pairs the clocks
    QCOMPARE(msg.hostTimestampUs(), quint64(0));
    QCOMPARE(iface->rxFrameCount(), 1u);
    // Reading repeats until the library reports an empty queue: one call for the record, then one
    // empty answer.
    QCOMPARE(sim.calls(), QStringList({ "CAN_Read(0x51)", "CAN_Read(0x51)" }));
}

void TestPcanInterface::readFd_data()
{
    QTest::addColumn<quint8>("type");
    QTest::addColumn<quint8>("dlc");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("fd");
    QTest::addColumn<bool>("brs");
    QTest::addColumn<bool>("remote");
    // A DLC above 8 maps through the FD table: 9 → 12 bytes, 13 → 32, 15 → 64.
    QTest::newRow("FD, DLC 13 is 32 bytes") << kFd << quint8(13) << 32 << true << false << false;
    QTest::newRow("FD with bit-rate switch, DLC 15")
        << quint8(kFd | kBrs) << quint8(15) << 64 << true << true << false;
    QTest::newRow("FD, DLC 9 is 12 bytes") << kFd << quint8(9) << 12 << true << false << false;
    QTest::newRow("classic frame on an FD channel")
        << quint8(0) << quint8(8) << 8 << false << false << false;
    QTest::newRow("classic remote frame") << kRemote << quint8(0) << 0 << false << false << true;
    // The remote bit is ignored on FD records, and BRS is ignored without FD.
    QTest::newRow("remote bit on an FD frame is ignored")
        << quint8(kFd | kRemote) << quint8(2) << 2 << true << false << false;
    QTest::newRow("bit-rate switch without FD is ignored")
        << kBrs << quint8(3) << 3 << false << false << false;
    // Classic records with DLC 12 or 15 carry 8 bytes, not the FD length.
    QTest::newRow("classic record with length 12 carries 8 bytes")
        << quint8(0) << quint8(12) << 8 << false << false << false;
    QTest::newRow("classic record with length 15 carries 8 bytes")
        << quint8(0) << quint8(15) << 8 << false << false << false;
}

void TestPcanInterface::readFd()
{
    QFETCH(quint8, type);
    QFETCH(quint8, dlc);
    QFETCH(int, length);
    QFETCH(bool, fd);
    QFETCH(bool, brs);
    QFETCH(bool, remote);
    PcanInterface *iface = openChannel(kFdCapable, settings(500000, true));
    // Every record is queued extended with 64 bytes counting from 0x40; the frame keeps as many
    // bytes as its length.
    sim.queueMessageFd(kHandle, 0x1ABCDEF, quint8(type | kExtended), dlc, counting(64, 0x40));
    QList<CanMessage> got;
    QVERIFY(iface->readMessages(got, 10));
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].id(), 0x1ABCDEFu);
    QVERIFY(got[0].isExtended());
    QCOMPARE(got[0].isFd(), fd);
    QCOMPARE(got[0].isBrs(), brs);
    QCOMPARE(got[0].isRemote(), remote);
    QCOMPARE(int(got[0].length()), length);
    QCOMPARE(payload(got[0]), counting(length, 0x40));
    // An FD channel reads with CAN_ReadFD.
    QCOMPARE(sim.calls(), QStringList({ "CAN_ReadFD(0x51)", "CAN_ReadFD(0x51)" }));
}

void TestPcanInterface::readTypeRules_data()
{
    QTest::addColumn<quint8>("type");
    // Whether readMessages hands the record out, and which counter it raises. Error frames count
    // as errors, not as received frames, while status and echo records count as neither.
    QTest::addColumn<bool>("delivered");
    QTest::addColumn<bool>("errorFrame");
    QTest::addColumn<quint32>("rxFrames");
    QTest::addColumn<quint32>("errors");
    QTest::newRow("data frame") << quint8(0) << true << false << 1u << 0u;
    QTest::newRow("status record") << kStatusRecord << false << false << 0u << 0u;
    QTest::newRow("status record with error bit")
        << quint8(kStatusRecord | kErrorFrame) << false << false << 0u << 0u;
    QTest::newRow("error frame") << kErrorFrame << true << true << 0u << 1u;
    QTest::newRow("echo of a sent frame") << kEcho << false << false << 0u << 0u;
    QTest::newRow("error frame echoed") << quint8(kErrorFrame | kEcho) << true << true << 0u << 1u;
    QTest::newRow("unknown bit 0x10") << kEsi << true << false << 1u << 0u;
}

void TestPcanInterface::readTypeRules()
{
    QFETCH(quint8, type);
    QFETCH(bool, delivered);
    QFETCH(bool, errorFrame);
    QFETCH(quint32, rxFrames);
    QFETCH(quint32, errors);
    PcanInterface *iface = openChannel(0);
    sim.queueMessage(kHandle, 0x2A, type, 2, counting(2));
    QList<CanMessage> got;
    // readMessages returns true only when it appended something.
    QCOMPARE(iface->readMessages(got, 10), delivered);
    QCOMPARE(got.size(), delivered ? 1 : 0);
    if (delivered) {
        QCOMPARE(got[0].isErrorFrame(), errorFrame);
        QCOMPARE(got[0].id(), 0x2Au);
        QCOMPARE(payload(got[0]), counting(2));
    }
    QCOMPARE(iface->rxFrameCount(), rxFrames);
    QCOMPARE(iface->errorCount(), errors);
}

void TestPcanInterface::readStopsAtEmptyQueue()
{
    PcanInterface *iface = openChannel(0);
    for (int i = 0; i < 3; ++i)
        sim.queueMessage(kHandle, quint32(0x100 + i), 0, 1, counting(1, i));
    QList<CanMessage> got;
    QVERIFY(iface->readMessages(got, 1000));
    QCOMPARE(got.size(), 3);
    QCOMPARE(got[2].id(), 0x102u);
    // The read ends at the first empty answer: four calls for three records.
    QCOMPARE(sim.calls().size(), 4); // three records, then the empty queue
    QCOMPARE(iface->errorCount(), 0u);
    // A second read finds the queue empty, returns false and leaves got as it was.
    QVERIFY(!iface->readMessages(got, 1000));
    QCOMPARE(got.size(), 3);
}

void TestPcanInterface::readStopsAtError_data()
{
    // The status returned by one read between two frames. Bit 0x40 counts a receive-queue overrun
    // (rxDropCount) and 0x02 a controller overrun (rxOverrunCount). 0x60 shows the overrun bit
    // still counts when combined with the empty-queue bit 0x20.
    QTest::addColumn<quint32>("status");
    QTest::addColumn<quint32>("queueOverruns");
    QTest::addColumn<quint32>("controllerOverruns");
    QTest::newRow("bus error") << 0x4000u << 0u << 0u;
    QTest::newRow("receive queue overran") << 0x40u << 1u << 0u;
    QTest::newRow("controller overran") << 0x02u << 0u << 1u;
    QTest::newRow("both overran") << 0x42u << 1u << 1u;
    QTest::newRow("empty queue with overrun") << 0x60u << 1u << 0u;
}

void TestPcanInterface::readStopsAtError()
{
    QFETCH(quint32, status);
    QFETCH(quint32, queueOverruns);
    QFETCH(quint32, controllerOverruns);
    PcanInterface *iface = openChannel(0);
    sim.queueMessage(kHandle, 0x1, 0, 1, counting(1));
    sim.queueStatus(kHandle, status);
    sim.queueMessage(kHandle, 0x2, 0, 1, counting(1));
    QList<CanMessage> got;
    QVERIFY(iface->readMessages(got, 1000));
    QCOMPARE(got.size(), 1);
    // The error ends the read after two calls, one frame and then the status, so the second frame
    // stays queued.
    QCOMPARE(sim.calls().size(), 2);
    // Every failing status counts exactly one error, whatever its bits.
    QCOMPARE(iface->errorCount(), 1u);
    QCOMPARE(iface->rxDropCount(), queueOverruns);
    QCOMPARE(iface->rxOverrunCount(), controllerOverruns);
    QCOMPARE(sim.queuedCount(kHandle), 1);

    // The frame behind the error comes with the next call.
    QVERIFY(iface->readMessages(got, 1000));
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[1].id(), 0x2u);
}

void TestPcanInterface::readWithZeroTimeoutReadsOnce()
{
    PcanInterface *iface = openChannel(0);
    for (int i = 0; i < 5; ++i)
        sim.queueMessage(kHandle, quint32(i), 0, 0, {});
    QList<CanMessage> got;
    // A zero timeout means a single library call: one frame out of five is read, and four stay
    // queued.
    QVERIFY(iface->readMessages(got, 0));
    QCOMPARE(got.size(), 1);
    QCOMPARE(sim.calls().size(), 1);
    QCOMPARE(sim.queuedCount(kHandle), 4);
}

void TestPcanInterface::readAppendsWithoutTouchingTheList()
{
    PcanInterface *iface = openChannel(0);
    QList<CanMessage> got { frame(0x700, counting(3)) };
    sim.queueMessage(kHandle, 0x5, 0, 1, counting(1));
    // readMessages appends to got, and earlier entries stay in place.
    QVERIFY(iface->readMessages(got, 10));
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0].id(), 0x700u);
    QCOMPARE(payload(got[0]), counting(3));
    QCOMPARE(got[1].id(), 0x5u);
}

void TestPcanInterface::readBadRecords_data()
{
    // Out-of-range sizes are clamped: classic records to 8 bytes, and FD DLCs above 15 to 64
    // bytes. Unknown type bits do not stop delivery.
    QTest::addColumn<bool>("fdChannel");
    QTest::addColumn<quint8>("type");
    QTest::addColumn<quint8>("lengthOrDlc");
    QTest::addColumn<int>("length");
    QTest::newRow("classic length 9") << false << quint8(0) << quint8(9) << 8;
    QTest::newRow("classic length 200") << false << quint8(0) << quint8(200) << 8;
    QTest::newRow("classic length 255, unknown type bits")
        << false << quint8(0x1C) << quint8(255) << 8;
    QTest::newRow("FD DLC 16") << true << kFd << quint8(16) << 64;
    QTest::newRow("FD DLC 255") << true << quint8(kFd | kBrs | kEsi) << quint8(255) << 64;
}

// Records a library should never hand over still give a frame within its record's bounds.
void TestPcanInterface::readBadRecords()
{
    QFETCH(bool, fdChannel);
    QFETCH(quint8, type);
    QFETCH(quint8, lengthOrDlc);
    QFETCH(int, length);
    PcanInterface *iface = openChannel(fdChannel ? kFdCapable : 0, settings(500000, fdChannel));
    if (fdChannel)
        sim.queueMessageFd(kHandle, 0x77, type, lengthOrDlc, counting(64, 0x80));
    else
        sim.queueMessage(kHandle, 0x77, type, lengthOrDlc, counting(8, 0x80));
    QList<CanMessage> got;
    QVERIFY(iface->readMessages(got, 10));
    QCOMPARE(got.size(), 1);
    QCOMPARE(int(got[0].length()), length);
    QCOMPARE(payload(got[0]), counting(length, 0x80));
    QCOMPARE(iface->rxFrameCount(), 1u);
}

// After a send, records arrive: the library's marked echoes and frames from other nodes.
void TestPcanInterface::sameAsLastSent_data()
{
    // The type bits of each record in queue order, and whether that record reaches the caller.
    QTest::addColumn<QList<quint8>>("types");
    QTest::addColumn<QList<bool>>("delivered");
    QTest::newRow("identical frame from another node")
        << QList<quint8> { 0 } << QList<bool> { true };
    QTest::newRow("two identical frames from other nodes")
        << QList<quint8> { 0, 0 } << QList<bool> { true, true };
    QTest::newRow("marked echo") << QList<quint8> { kEcho } << QList<bool> { false };
    QTest::newRow("marked echo, then another node's identical frame")
        << QList<quint8> { kEcho, 0 } << QList<bool> { false, true };
    QTest::newRow("another node's identical frame, then the marked echo")
        << QList<quint8> { 0, kEcho } << QList<bool> { true, false };
}

// Only the echo bit tells our own frames apart; an equal frame may well come from another node.
void TestPcanInterface::sameAsLastSent()
{
    QFETCH(QList<quint8>, types);
    QFETCH(QList<bool>, delivered);
    PcanInterface *iface = openChannel(0);
    QVERIFY(iface->sendMessage(frame(0x123, counting(8))));
    for (quint8 type : types)
        sim.queueMessage(kHandle, 0x123, type, 8, counting(8));
    QList<CanMessage> got;
    iface->readMessages(got, 10);
    // Only the records without the echo bit are delivered and counted.
    const qsizetype expected = delivered.count(true);
    QCOMPARE(got.size(), expected);
    for (const CanMessage &msg : std::as_const(got)) {
        QCOMPARE(msg.id(), 0x123u);
        QCOMPARE(payload(msg), counting(8));
    }
    QCOMPARE(iface->rxFrameCount(), quint32(expected));
    QCOMPARE(iface->errorCount(), 0u);
}

void TestPcanInterface::sameAsLastSentOnFdChannel()
{
    PcanInterface *iface = openChannel(kFdCapable, settings(500000, true));
    CanMessage sent = frame(0x18DA00F1, counting(12), true);
    sent.setFd(true);
    sent.setBrs(true);
    QVERIFY(iface->sendMessage(sent));
    // The marked echo is dropped, and both unmarked copies of the sent 12-byte FD frame (DLC 9)
    // are delivered.
    sim.queueMessageFd(kHandle, 0x18DA00F1, kFd | kBrs | kExtended | kEcho, 9, counting(12));
    sim.queueMessageFd(kHandle, 0x18DA00F1, kFd | kBrs | kExtended, 9, counting(12));
    sim.queueMessageFd(kHandle, 0x18DA00F1, kFd | kBrs | kExtended, 9, counting(12));
    QList<CanMessage> got;
    QVERIFY(iface->readMessages(got, 10));
    QCOMPARE(got.size(), 2);
    QCOMPARE(payload(got[1]), counting(12));
    QCOMPARE(iface->rxFrameCount(), 2u);
}

// The channel never asks for echoes, so the library returns none; a client that does ask gets
// them marked, and the channel still drops them while the other node's copy passes.
void TestPcanInterface::echoesComeOnlyWhenAskedFor()
{
    PcanInterface *iface = openChannel(0);
    // Parameter 44 (0x2C, the echo switch set below) is never written by open.
    QVERIFY(sim.calls(QStringLiteral("CAN_SetValue(0x51, 44,")).isEmpty());
    // With the mirror node on, the sim queues another node's copy of each frame sent.
    sim.setMirrorNode(kHandle, true);
    QVERIFY(iface->sendMessage(frame(0x321, counting(4))));
    QCOMPARE(sim.queuedCount(kHandle), 1); // the other node's copy only

    uint32_t on = 1;
    // Echoes are switched on through the library singleton, as another client of the channel could
    // do; status 0 means accepted.
    QCOMPARE(PcanBasicLibrary::instance().setValue(kHandle, 0x2C, &on, sizeof on), 0u);
    QVERIFY(iface->sendMessage(frame(0x321, counting(4))));
    QCOMPARE(sim.queuedCount(kHandle), 3); // plus the marked echo

    QList<CanMessage> got;
    // Of the three queued records the marked echo is dropped, so two are delivered.
    QVERIFY(iface->readMessages(got, 10));
    QCOMPARE(got.size(), 2);
    QCOMPARE(iface->rxFrameCount(), 2u);
    QCOMPARE(sim.queuedCount(kHandle), 0);
}

// ---- bus state, reset, counters ----

void TestPcanInterface::busState_data()
{
    // The state as its number: 0 active, 1 warning, 2 passive, 3 bus off, 5 other error.
    QTest::addColumn<quint32>("status");
    QTest::addColumn<int>("state");
    QTest::newRow("no error") << 0u << 0;
    QTest::newRow("bus off") << 0x10u << 3;
    QTest::newRow("error passive") << 0x40000u << 2;
    QTest::newRow("bus warning") << 0x08u << 1;
    // Bus light (0x04), bus warning (0x08) and both together all read as warning.
    QTest::newRow("bus light") << 0x04u << 1;
    QTest::newRow("bus light and heavy") << 0x0Cu << 1;
    // 0x20 alone is no bus condition and reads as other error (5).
    QTest::newRow("queue empty bit") << 0x20u << 5;
    // With several bits set the worst state wins: bus off over passive, and passive over warning.
    QTest::newRow("passive beats warning") << 0x40008u << 2;
    QTest::newRow("bus off beats passive") << 0x40010u << 3;
}

void TestPcanInterface::busState()
{
    QFETCH(quint32, status);
    QFETCH(int, state);
    PcanInterface *iface = openChannel(0);
    sim.setBusStatus(kHandle, status);
    QCOMPARE(int(iface->busState()), state);
    // Each busState call asks the library once; no earlier answer is reused.
    QCOMPARE(sim.calls(), QStringList { "CAN_GetStatus(0x51)" });
}

void TestPcanInterface::resetControllerZeroesErrorCountersOnly()
{
    PcanInterface *iface = openChannel(0);
    QVERIFY(iface->sendMessage(frame(0x10, counting(2))));
    QVERIFY(iface->sendMessage(frame(0x11, counting(2))));
    sim.setWriteResult(kHandle, 0x1);
    QVERIFY(!iface->sendMessage(frame(0x12, counting(2))));
    sim.setWriteResult(kHandle, 0);
    // Builds up every counter: two sends and one refused send, then one frame and one error frame.
    // Statuses 0x40 and 0x02 each end a read.
    sim.queueMessage(kHandle, 0x20, 0, 1, counting(1));
    sim.queueMessage(kHandle, 0x21, kErrorFrame, 0, {});
    sim.queueStatus(kHandle, 0x40);
    QList<CanMessage> got;
    iface->readMessages(got, 10);
    sim.queueStatus(kHandle, 0x02);
    iface->readMessages(got, 10);
    QCOMPARE(iface->rxFrameCount(), 1u);
    QCOMPARE(iface->txFrameCount(), 2u);
    QCOMPARE(iface->errorCount(), 3u); // one error frame, two failed reads
    QCOMPARE(iface->txErrorCount(), 1u);
    QCOMPARE(iface->rxDropCount(), 1u);
    QCOMPARE(iface->rxOverrunCount(), 1u);

    sim.clearCalls();
    // A failing reset status (0x4000 = 16384) only shows in the debug line: the channel stays open
    // and the counters are still zeroed.
    sim.setResetResult(kHandle, 0x4000);
    QTest::ignoreMessage(QtDebugMsg, "PCAN bus reset: \"PCAN-USB1\" result: 16384");
    iface->resetController();
    QCOMPARE(sim.calls(), QStringList { "CAN_Reset(0x51)" });
    QVERIFY(iface->isOpen());
    // The frame counters survive a reset, while the four error counters drop to 0.
    QCOMPARE(iface->rxFrameCount(), 1u);
    QCOMPARE(iface->txFrameCount(), 2u);
    QCOMPARE(iface->errorCount(), 0u);
    QCOMPARE(iface->txErrorCount(), 0u);
    QCOMPARE(iface->rxDropCount(), 0u);
    QCOMPARE(iface->rxOverrunCount(), 0u);

    // Reading goes on after the reset.
    sim.queueMessage(kHandle, 0x11, 0, 2, counting(2));
    got.clear();
    QVERIFY(iface->readMessages(got, 10));
    QCOMPARE(got.size(), 1);
}

void TestPcanInterface::reopenZeroesEveryCounter()
{
    PcanInterface *iface = openChannel(0);
    QVERIFY(iface->sendMessage(frame(0x10, counting(2))));
    sim.setWriteResult(kHandle, 0x1);
    QVERIFY(!iface->sendMessage(frame(0x10, counting(2))));
    sim.queueMessage(kHandle, 0x20, 0, 1, counting(1));
    // 0x42 raises both overrun counters and errorCount in one read.
    sim.queueStatus(kHandle, 0x42);
    QList<CanMessage> got;
    iface->readMessages(got, 10);
    // All six counters are non-zero before closing.
    QVERIFY(iface->rxFrameCount() && iface->txFrameCount() && iface->errorCount()
        && iface->txErrorCount() && iface->rxDropCount() && iface->rxOverrunCount());

    QTest::ignoreMessage(QtDebugMsg, "PCAN interface closed: \"PCAN-USB1\"");
    iface->close();
    // Counters keep their values while closed.
    QCOMPARE(iface->txFrameCount(), 1u);
    QTest::ignoreMessage(QtDebugMsg, "PCAN interface opened: \"PCAN-USB1\"");
    iface->open();
    // Opening zeroes all six counters, so each session counts from 0.
    QCOMPARE(iface->rxFrameCount(), 0u);
    QCOMPARE(iface->txFrameCount(), 0u);
    QCOMPARE(iface->errorCount(), 0u);
    QCOMPARE(iface->txErrorCount(), 0u);
    QCOMPARE(iface->rxDropCount(), 0u);
    QCOMPARE(iface->rxOverrunCount(), 0u);
}

// ---- threads ----

// Two senders (the GUI thread's single sends and the cyclic sender) while the receive thread
// reads. Another node on the bus repeats every frame sent, unchanged: each repeat is delivered.
void TestPcanInterface::concurrentSendsWhileReading()
{
    // 2000 sends per sender; indices up to 1999 fit in the two bytes that carry them.
    constexpr int kPerSender = 2000;
    PcanInterface *iface = openChannel(kFdCapable, settings(500000, true));
    sim.setMirrorNode(kHandle, true);

    std::atomic<int> sendersDone { 0 };
    std::atomic<int> refused { 0 };
    auto sender = [&](quint32 baseId) {
        for (int i = 0; i < kPerSender; ++i) {
            CanMessage msg = frame(baseId, {});
            msg.setFd(true);
            msg.setLength(4);
            // Bytes 0 and 1 hold the send index, high byte first.
            msg.setByteAt(0, quint8(i >> 8));
            msg.setByteAt(1, quint8(i));
            if (!iface->sendMessage(msg))
                ++refused;
        }
        ++sendersDone;
    };

    QList<CanMessage> got;
    std::thread reader([&] {
        // Keep reading until both senders are done and the queue is drained.
        for (;;) {
            // done is read before the read. An empty read after both senders finished therefore
            // proves the queue was drained, while checking done afterwards could stop with frames
            // still queued.
            const bool done = sendersDone.load() == 2;
            const bool any = iface->readMessages(got, 10);
            if (done && !any)
                break;
        }
    });
    std::thread a(sender, 0x100);
    std::thread b(sender, 0x200);
    // Meanwhile the GUI thread polls the counters, as the status bar does.
    while (sendersDone.load() < 2) {
        (void)iface->txFrameCount();
        (void)iface->rxFrameCount();
        (void)iface->busState();
        std::this_thread::yield();
    }
    a.join();
    b.join();
    reader.join();

    QCOMPARE(refused.load(), 0);
    // All 4000 sends were accepted and counted, each with one FD write.
    QCOMPARE(iface->txFrameCount(), quint32(2 * kPerSender));
    QCOMPARE(iface->txErrorCount(), 0u);
    QCOMPARE(sim.calls(QStringLiteral("CAN_WriteFD(")).size(), 2 * kPerSender);
    QCOMPARE(sim.queuedCount(kHandle), 0);
    QCOMPARE(iface->rxFrameCount(), quint32(got.size()));
    QCOMPARE(iface->errorCount(), 0u);
    // Each frame sent was repeated once by the mirror node, so 4000 frames were received.
    QCOMPARE(got.size(), 2 * kPerSender);

    // Every delivered frame was sent, none twice, each sender's in its own order.
    std::set<std::pair<quint32, int>> seen;
    QHash<quint32, int> lastIndex { { 0x100, -1 }, { 0x200, -1 } };
    for (const CanMessage &msg : std::as_const(got)) {
        QVERIFY(msg.id() == 0x100 || msg.id() == 0x200);
        // Rebuilds the send index from bytes 0 and 1.
        const int index = (msg.byteAt(0) << 8) | msg.byteAt(1);
        QVERIFY(index < kPerSender);
        // insert fails on a duplicate frame.
        QVERIFY(seen.insert({ msg.id(), index }).second);
        // Strictly rising per id, so each sender's frames arrive in send order.
        QVERIFY(index > lastIndex[msg.id()]);
        lastIndex[msg.id()] = index;
    }
}

// ---- adapters as the reference describes them ----

void TestPcanInterface::customClassicRate_data()
{
    QTest::addColumn<quint32>("bitrate");
    QTest::addColumn<QString>("code");
    // SJA1000 registers at 8 MHz, the sample point nearest 87.5 %.
    QTest::newRow("200 kbit/s: brp 5, 8 quanta, 87.5 %") << 200000u << "0x0405";
    QTest::newRow("400 kbit/s: brp 1, 20 quanta, 85 %") << 400000u << "0x002F";
}

// A rate without a predefined code opens at the exact register setting.
void TestPcanInterface::customClassicRate()
{
    QFETCH(quint32, bitrate);
    QFETCH(QString, code);
    PcanInterface *iface = makeChannel(0, settings(bitrate));
    QTest::ignoreMessage(QtDebugMsg, "PCAN interface opened: \"PCAN-USB1\"");
    iface->open();
    QVERIFY(iface->isOpen());
    // Only the initialisation is checked; the computed register code takes the place of a
    // predefined one.
    QCOMPARE(sim.calls(QStringLiteral("CAN_Initialize(")),
        QStringList { QStringLiteral("CAN_Initialize(0x51, %1, 0, 0, 0)").arg(code) });
    QCOMPARE(qint64(sim.busSetup(kHandle).nominalBitrate), qint64(bitrate));
    const QList<LogLine> lines = logLines();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().level, log_level_info);
    // The info line names the code. mid(2) drops the "0x" prefix, and the comparison ignores case.
    QVERIFY2(lines.first().text.contains(code.mid(2), Qt::CaseInsensitive),
        qPrintable(lines.first().text));
}

void TestPcanInterface::receiveTimesFromTheAdapter_data()
{
    QTest::addColumn<bool>("fd");
    QTest::addColumn<quint64>("firstUs");
    QTest::newRow("classic") << false << quint64(1'234'567'890);
    // The millisecond count passes 2^32 between the frames: its overflow word counts on.
    QTest::newRow("classic, millisecond overflow") << false << quint64(0xFFFFFFFFull * 1000 - 1500);
    QTest::newRow("fd") << true << quint64(98'765'432'100);
}

// Frames read in one poll carry the times the adapter received them, not the poll's.
void TestPcanInterface::receiveTimesFromTheAdapter()
{
    QFETCH(bool, fd);
    QFETCH(quint64, firstUs);
    PcanInterface *iface = openChannel(fd ? kFdCapable : 0, settings(500000, fd));
    QVERIFY(backend.startMeasurement());
    pcantest::backendMonotonicNs += 50'000'000; // read 50 ms into the measurement
    for (int i = 0; i < 5; ++i) {
        // The adapter time is set before each record is queued, giving firstUs plus 0, 1000, …
        // 4000 µs.
        sim.setAdapterTime(kHandle, firstUs + quint64(i) * 1000);
        if (fd)
            sim.queueMessageFd(kHandle, quint32(0x100 + i), kFd, 8, counting(8));
        else
            sim.queueMessage(kHandle, quint32(0x100 + i), 0, 8, counting(8));
    }
    // The test clock stands still during the read, so now is the moment of the read.
    const quint64 now = backend.currentTimestampUs();
    QList<CanMessage> got;
    QVERIFY(iface->readMessages(got, 10));
    backend.stopMeasurement();
    QCOMPARE(got.size(), 5);
    for (int i = 1; i < 5; ++i)
        QCOMPARE(got[i].timestampUs() - got[i - 1].timestampUs(), quint64(1000));
    // The newest frame of the read pairs the clocks (the test's clock stands still): no frame
    // is placed after the moment it was read.
    QCOMPARE(got.last().timestampUs(), now);
}

void TestPcanInterface::errorFramesAskedFor_data()
{
    QTest::addColumn<quint32>("refusal");
    QTest::addColumn<bool>("delivered");
    QTest::newRow("library takes the parameter") << 0u << true;
    // An older library without it: the channel still opens, bus errors stay with the library.
    QTest::newRow("library without the parameter") << 0x4000u << false;
}

// Bus errors reach the error counters only after PCAN_ALLOW_ERROR_FRAMES was set.
void TestPcanInterface::errorFramesAskedFor()
{
    QFETCH(quint32, refusal);
    QFETCH(bool, delivered);
    PcanInterface *iface = makeChannel(0);
    if (refusal)
        sim.failSetValue(kHandle, 0x20, refusal);
    QTest::ignoreMessage(QtDebugMsg, "PCAN interface opened: \"PCAN-USB1\"");
    iface->open();
    QVERIFY(iface->isOpen());
    // The parameter is requested whether or not the library accepts it.
    QVERIFY(sim.calls().contains(QStringLiteral("CAN_SetValue(0x51, 32, 4, 1)")));
    sim.queueMessage(kHandle, 0x4, kErrorFrame, 8, counting(8));
    sim.queueMessage(kHandle, 0x5, 0, 1, counting(1));
    QList<CanMessage> got;
    QVERIFY(iface->readMessages(got, 10));
    // With the parameter refused, the error-frame record is not delivered, and only the data frame
    // arrives.
    QCOMPARE(got.size(), delivered ? 2 : 1);
    QCOMPARE(got.first().isErrorFrame(), delivered);
    QCOMPARE(iface->errorCount(), delivered ? 1u : 0u);
    // The error frame raises errorCount, never rxFrameCount.
    QCOMPARE(iface->rxFrameCount(), 1u);
}

// The vendor says record and time stamp are valid when a read answers a bus status.
void TestPcanInterface::readAnsweringBusStatusKeepsRecord()
{
    PcanInterface *iface = openChannel(0);
    // Each read answers with a record plus a bus status (0x40000 passive, 0x08 heavy). Unlike the
    // failing statuses in readStopsAtError, such a read delivers its frame and reading goes on.
    sim.queueMessageWithStatus(kHandle, 0x40000, 0x321, 0, 3, counting(3)); // bus passive
    sim.queueMessageWithStatus(kHandle, 0x08, 0x322, 0, 2, counting(2)); // bus heavy
    sim.queueMessage(kHandle, 0x323, 0, 1, counting(1));
    QList<CanMessage> got;
    QVERIFY(iface->readMessages(got, 1000));
    QCOMPARE(got.size(), 3);
    QCOMPARE(got[0].id(), 0x321u);
    QCOMPARE(payload(got[0]), counting(3));
    QCOMPARE(got[1].id(), 0x322u);
    QCOMPARE(got[2].id(), 0x323u);
    QCOMPARE(iface->rxFrameCount(), 3u);
    // Bus-state answers are not counted as errors.
    QCOMPARE(iface->errorCount(), 0u);
}

void TestPcanInterface::unplugWhileOpen_data()
{
    QTest::addColumn<bool>("bySend");
    QTest::newRow("found by a read") << false;
    QTest::newRow("found by a send") << true;
}

// An adapter pulled out: hardware errors, the condition no longer "available": the channel
// closes with a log line instead of staying "connected".
void TestPcanInterface::unplugWhileOpen()
{
    QFETCH(bool, bySend);
    PcanInterface *iface = openChannel(0);
    // Condition 0 means the adapter is no longer available.
    sim.setCondition(kHandle, 0);
    QList<CanMessage> got;
    if (bySend)
        QVERIFY(!iface->sendMessage(frame(0x1, counting(1))));
    else
        QVERIFY(!iface->readMessages(got, 10));
    QVERIFY(!iface->isOpen());
    // On the failed transfer the channel queries the condition (parameter 13), finds it gone and
    // closes itself with one error line.
    QVERIFY(sim.calls().contains(QStringLiteral("CAN_GetValue(0x51, 13, 4)")));
    const QList<LogLine> lines = logLines();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().level, log_level_error);
    QVERIFY2(lines.first().text.startsWith(QStringLiteral("PCAN: PCAN-USB1 is no longer available")),
        qPrintable(lines.first().text));
    // Reads and sends are refused from now on; close gives the channel back to the library.
    QVERIFY(!iface->readMessages(got, 10));
    sim.clearCalls();
    QTest::ignoreMessage(QtDebugMsg, "PCAN interface closed: \"PCAN-USB1\"");
    iface->close();
    // close after that self-close still uninitialises the channel exactly once.
    QCOMPARE(sim.calls(), QStringList { QStringLiteral("CAN_Uninitialize(0x51)") });
}

void TestPcanInterface::errorStateIndicator()
{
    PcanInterface *iface = openChannel(kFdCapable, settings(500000, true));
    sim.queueMessageFd(kHandle, 0x10, quint8(kFd | kEsi), 9, counting(12));
    sim.queueMessageFd(kHandle, 0x11, kFd, 9, counting(12));
    sim.queueMessageFd(kHandle, 0x12, kEsi, 8, counting(8)); // classic record: no ESI
    QList<CanMessage> got;
    QVERIFY(iface->readMessages(got, 10));
    QCOMPARE(got.size(), 3);
    // ESI is set only from FD records carrying 0x10.
    QVERIFY(got[0].isEsi());
    QVERIFY(!got[1].isEsi());
    QVERIFY(!got[2].isEsi());
}

// Runs without a GUI; the signal spy and backend need only a core application.
QTEST_GUILESS_MAIN(TestPcanInterface)
#include "tst_pcaninterface.moc"
