// The PCAN driver with a PCAN-Basic library that has only the calls a channel cannot do
// without (and CAN_GetValue): each missing call answers 0x10000 and the channel carries on.
#include "backend.h"
#include "pcanbasiclibrary.h"
#include "pcandriver.h"
#include "pcaninterface.h"
#include "pcansimcontrol.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {
// Handle the simulated channel is registered under, which is why recorded calls read 0x51.
constexpr quint16 kHandle = 0x51;
// Text the driver gives for status 0x10000, the answer of every missing call. The expected log and
// warning texts are built from it.
const QString kMissing = QStringLiteral("Unknown error (0x00010000)");
} // namespace

class TestPcanOptional : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void missingFdInitialisationFailsTheOpen();
    void classicChannelWorksWithoutOptionalCalls();

private:
    PcanInterface *makeChannel(const ChannelSettings &settings);
    QStringList logTexts() const;

    PcanSimControl sim;
    Backend backend;
    std::unique_ptr<PcanDriver> driver;
    std::unique_ptr<QSignalSpy> logSpy;
};

void TestPcanOptional::initTestCase()
{
    // Stops the whole run if the simulated library cannot load. It also checks that the copy came
    // from the without-optional directory, so the calls absent there really are absent.
    QVERIFY2(sim.load(), qPrintable(sim.errorString()));
    QVERIFY2(sim.loadedFrom().endsWith(
                 QStringLiteral("/without-optional/") + PcanBasicLibrary::fileName()),
        qPrintable(sim.loadedFrom()));
}

void TestPcanOptional::init()
{
    // Clears channels and recorded calls left by the previous test. The fresh spy means logTexts
    // sees only this test's messages.
    sim.reset();
    logSpy = std::make_unique<QSignalSpy>(&backend, &Backend::onLogMessage);
}

void TestPcanOptional::cleanup()
{
    // Closing an open channel prints a debug message. It is expected only when the first interface
    // is still open, because an ignored message that never arrives fails the test.
    if (driver && !driver->interfaces().isEmpty() && driver->interfaces().first()->isOpen())
        QTest::ignoreMessage(QtDebugMsg, "PCAN interface closed: \"PCAN-USB1\"");
    driver.reset();
}

// Builds the driver over one simulated channel and applies the settings. It then clears the calls
// and log, so the assertions see only what happens afterwards. It returns nullptr if rescan fails
// or the first interface is not a PcanInterface.
PcanInterface *TestPcanOptional::makeChannel(const ChannelSettings &settings)
{
    sim.addChannel(kHandle, 1, 1, "PCAN-USB FD", "4.2");
    QTest::ignoreMessage(QtDebugMsg, "PCAN-Basic: library loaded");
    driver = std::make_unique<PcanDriver>(&backend);
    QTest::ignoreMessage(QtDebugMsg, "PcanDriver: Found \"PCAN-USB1\" - \"PCAN-USB FD\"");
    if (!driver->rescan())
        return nullptr;
    auto *iface = qobject_cast<PcanInterface *>(driver->interfaces().value(0));
    if (iface)
        iface->applySettings(settings);
    sim.clearCalls();
    logSpy->clear();
    return iface;
}

QStringList TestPcanOptional::logTexts() const
{
    QStringList texts;
    // The third argument of onLogMessage carries the message text.
    for (const QList<QVariant> &args : *logSpy)
        texts << args.at(2).toString();
    return texts;
}

void TestPcanOptional::missingFdInitialisationFailsTheOpen()
{
    ChannelSettings fd;
    fd.fd = true;
    PcanInterface *iface = makeChannel(fd);
    QVERIFY(iface);
    // The channel still reports FD and listen-only even though the library cannot perform them.
    QCOMPARE(iface->capabilities(), uint32_t(CapFd | CapListenOnly));
    sim.clearCalls();
    QTest::ignoreMessage(
        QtWarningMsg, "Failed to open PCAN channel \"PCAN-USB1\" : \"Unknown error (0x00010000)\"");
    iface->open();
    QVERIFY(!iface->isOpen());
    const QStringList texts = logTexts();
    QCOMPARE(texts.size(), 2);
    QVERIFY(texts[0].startsWith(QStringLiteral("PCAN: PCAN-USB1 opening in CAN FD mode with ")));
    QCOMPARE(texts[1], QString::fromUtf8("PCAN: cannot open PCAN-USB1 — ") + kMissing);
    // Neither the FD initialisation nor the error text reached the library.
    QCOMPARE(sim.calls(), QStringList { "CAN_GetValue(0x51, 22, 4)" });
}

void TestPcanOptional::classicChannelWorksWithoutOptionalCalls()
{
    // Listen-only cannot be set without CAN_SetValue: the channel is not joined to the bus
    // actively instead.
    ChannelSettings listenOnly;
    listenOnly.listenOnly = true;
    PcanInterface *iface = makeChannel(listenOnly);
    QVERIFY(iface);
    iface->open();
    QVERIFY(!iface->isOpen());
    // Nothing reached the library: the channel gave up before CAN_Initialize was tried.
    QVERIFY(sim.calls().isEmpty());
    QCOMPARE(logTexts(),
        QStringList { QString::fromUtf8("PCAN: PCAN-USB1 refused listen-only mode (%1), so it was "
                                        "not connected: it would acknowledge frames and could send "
                                        "error frames on the bus")
                          .arg(kMissing) });

    logSpy->clear();
    // Default settings mean classic CAN without listen-only, so no optional call is needed to
    // open.
    iface->applySettings(ChannelSettings());
    QTest::ignoreMessage(QtDebugMsg, "PCAN interface opened: \"PCAN-USB1\"");
    iface->open();
    QVERIFY(iface->isOpen());
    QCOMPARE(sim.calls(), QStringList { "CAN_Initialize(0x51, 0x001C, 0, 0, 0)" });
    QVERIFY(logTexts().isEmpty());

    // The bus state cannot be queried, so it is reported as OtherError rather than an assumed good
    // state.
    QCOMPARE(iface->busState(), CanBusState::OtherError);

    QVERIFY(iface->sendMessage(CanMessage()));
    sim.clearCalls();
    // The reset answers 65536, which is 0x10000, and no call is recorded. The channel stays open
    // afterwards.
    QTest::ignoreMessage(QtDebugMsg, "PCAN bus reset: \"PCAN-USB1\" result: 65536");
    iface->resetController();
    QVERIFY(sim.calls().isEmpty());
    QVERIFY(iface->isOpen());
}

QTEST_GUILESS_MAIN(TestPcanOptional)
#include "tst_pcanoptional.moc"
