/*
 * Starts the program. It sets the platform, time zone, application identity, settings and theme,
 * then parses the command line and answers errors, help and version on the console. It then
 * registers the requested driver families with the Backend and lets each search once. --list
 * prints the buses and ends; a play file is opened and started onto can1 before any window exists.
 * Only after that is a display required: the main window shows, the driver report and playback
 * status reach the Log and status bar, and an optional demo starts before the event loop runs.
 */
#include "backend.h"
#include "commandline.h"
#include "demosession.h"
#include "driverreport.h"
#include "fileplaysource.h"
#include "libusbcandriver.h"
#include "mainwindow.h"
#include "pcandriver.h"
#include "playbackstatus.h"
#include "platform.h"
#include "qtcanbusdriver.h"
#include "qtcanbusinterface.h"
#include "settingsmigration.h"
#include "theme.h"
#include "tracereader.h"
#include "virtualtrafficsource.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QStatusBar>
#include <QTextStream>

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    // Both environment setups run before QApplication is constructed, because the platform plugin
    // is chosen at construction and TZ must be set before any thread starts.
    const bool headless = useOffscreenPlatformWithoutDisplay();
    pinLocalTimeZone();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Orvalink Studio Raro"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvalink"));
    migrateSettings();
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    applyTheme(&app);
    attachParentConsole();

    CommandLine cli;
    // A parse error goes to standard error with exit status 1, before any driver is created.
    if (!cli.parse(QCoreApplication::arguments())) {
        QTextStream(stderr) << cli.errorText() << '\n';
        return 1;
    }
    QTextStream out(stdout);
    if (cli.helpRequested()) {
        out << cli.helpText();
        out.flush();
        return 0;
    }
    if (cli.versionRequested()) {
        out << QCoreApplication::applicationName() << ' ' << QCoreApplication::applicationVersion()
            << '\n';
        out.flush();
        return 0;
    }
    const int channel = cli.channel();

    Backend *backend = Backend::instance();
    // The drivers live until main returns and go in reverse order of creation, after the window.
    std::unique_ptr<LibUsbCanDriver> gsusbDriver;
    // Each family is created only when driverFamilyWanted() allows it; the unique_ptr owns the
    // driver while the Backend is given only its raw pointer.
    if (driverFamilyWanted(QStringLiteral("gsusb"))) {
        gsusbDriver = std::make_unique<LibUsbCanDriver>(backend);
        backend->addCanDriver(gsusbDriver.get());
    }
    std::unique_ptr<PcanDriver> pcanDriver;
    if (driverFamilyWanted(QStringLiteral("pcan"))) {
        pcanDriver = std::make_unique<PcanDriver>(backend);
        backend->addCanDriver(pcanDriver.get());
    }
    // Every Linux CAN interface through SocketCAN (nothing where the kernel has none), then the
    // virtual buses only when asked for.
    std::unique_ptr<QtCanBusDriver> socketCanDriver;
    if (driverFamilyWanted(QStringLiteral("socketcan"))) {
        // createSocketCan() returns a raw pointer, and reset() takes ownership of it.
        socketCanDriver.reset(QtCanBusDriver::createSocketCan(backend));
        backend->addCanDriver(socketCanDriver.get());
    }
    std::unique_ptr<QtCanBusDriver> virtualDriver;
    if (cli.virtualRequested()) {
        virtualDriver.reset(QtCanBusDriver::createVirtual(backend));
        backend->addCanDriver(virtualDriver.get());
    }
    // Every driver searches once (as updateInterfaceList does); what each found goes to the Log
    // once the window listens.
    const QList<DriverScan> scans = scanDrivers(*backend);

    // --list answers after the search and before any window is built, so it also works on the
    // offscreen platform.
    if (cli.listRequested()) {
        writeBusList(*backend, out);
        return 0;
    }

    // A trace played onto the virtual bus can1, for another program (or this one) to receive.
    const QString playBus = QStringLiteral("can1");
    std::unique_ptr<VirtualTrafficSource> player;
    if (!cli.virtualPlayFile().isEmpty()) {
        auto file = std::make_unique<FilePlaySource>();
        QString error;
        const bool read = file->open(cli.virtualPlayFile(), &error);
        player = std::make_unique<VirtualTrafficSource>(*virtualDriver, playBus);
        // A read failure and a start failure share one message on standard error, because error
        // holds whichever step failed.
        if (!read || !player->start(std::move(file), &error)) {
            QTextStream(stderr) << "Cannot play " << cli.virtualPlayFile() << ": " << error << '\n';
            return 1;
        }
    }

    // Without a display, only the console answers above are of use; a window is needed from here
    // on, so the program ends with status 1.
    if (headless) {
        QTextStream(stderr) << "No display is available for the main window; use --list or --help.\n";
        return 1;
    }

    MainWindow window;
    // selectChannel() is tried only for a channel given on the command line; when it fails, the
    // note goes to standard error and the program goes on.
    if (cli.channelGiven() && !window.selectChannel(channel)) {
        QTextStream(stderr) << "No bus with channel " << channel
                            << " is connected; starting on the first one found.\n";
    }
    for (const DriverReportLine &line : driverReport(scans))
        backend->logMessage(QDateTime::currentDateTime(), line.level, line.text);
    if (player) {
        // Only the file's name, without its directory, appears in the Log line and the status bar.
        const QString fileName = QFileInfo(cli.virtualPlayFile()).fileName();
        const QString busName = player->channel()->name();
        backend->logMessage(QDateTime::currentDateTime(), log_level_info,
                            QCoreApplication::translate("main", "Playing %1 (%2 frames) onto %3 "
                                                                "in a loop at its recorded pace")
                                .arg(fileName)
                                .arg(player->frameCount())
                                .arg(busName));
        // The window parents the status widget, so the widget is destroyed with the window. player
        // is declared earlier, so it outlives the window, as PlaybackStatus requires.
        window.statusBar()->addPermanentWidget(
            new PlaybackStatus(*player, fileName, busName, &window));
    }
    window.show();
    // The demo goes before the window: its traffic stops while the window still listens.
    std::unique_ptr<DemoSession> demo;
    if (cli.demoRequested()) {
        demo = std::make_unique<DemoSession>(window, *virtualDriver);
        QString error;
        // A demo that fails to start is reported, but the program keeps running with the window
        // open.
        if (!demo->start(&error))
            QTextStream(stderr) << "The demo could not start: " << error << '\n';
    }
    return app.exec();
}
