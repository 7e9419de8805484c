#include "backend.h"
#include "commandline.h"
#include "demosession.h"
#include "libusbcandriver.h"
#include "mainwindow.h"
#include "pcandriver.h"
#include "platform.h"
#include "qtcanbusdriver.h"
#include "settingsmigration.h"
#include "theme.h"
#include "tracereader.h"
#include "virtualtrafficsource.h"

#include <QApplication>
#include <QTextStream>

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    const bool headless = useOffscreenPlatformWithoutDisplay();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Orvalink Studio Raro"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvalink"));
    migrateSettings();
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    applyTheme(&app);
    attachParentConsole();

    CommandLine cli;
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
    LibUsbCanDriver gsusbDriver(backend);
    backend->addCanDriver(&gsusbDriver);
    PcanDriver pcanDriver(backend);
    backend->addCanDriver(&pcanDriver);
    // Every Linux CAN interface through SocketCAN (nothing where the kernel has none), then the
    // virtual buses only when asked for.
    std::unique_ptr<QtCanBusDriver> socketCanDriver(QtCanBusDriver::createSocketCan(backend));
    backend->addCanDriver(socketCanDriver.get());
    std::unique_ptr<QtCanBusDriver> virtualDriver;
    if (cli.virtualRequested()) {
        virtualDriver.reset(QtCanBusDriver::createVirtual(backend));
        backend->addCanDriver(virtualDriver.get());
    }
    backend->updateInterfaceList();

    if (cli.listRequested()) {
        writeBusList(*backend, out);
        return 0;
    }

    // A trace played onto the virtual bus can1, for another program (or this one) to receive.
    std::unique_ptr<VirtualTrafficSource> player;
    if (!cli.virtualPlayFile().isEmpty()) {
        const TraceLoadResult trace = readTraceFile(cli.virtualPlayFile());
        QList<CanMessage> frames;
        QList<quint64> times;
        if (trace.ok)
            recordingFromTrace(trace.frames, frames, times);
        player = std::make_unique<VirtualTrafficSource>(*virtualDriver, QStringLiteral("can1"));
        QString error = trace.error;
        if (!trace.ok || !player->start(frames, times, &error)) {
            QTextStream(stderr) << "Cannot play " << cli.virtualPlayFile() << ": " << error << '\n';
            return 1;
        }
    }

    if (headless) {
        QTextStream(stderr) << "No display is available for the main window; use --list or --help.\n";
        return 1;
    }

    MainWindow window;
    if (cli.channelGiven() && !window.selectChannel(channel)) {
        QTextStream(stderr) << "No bus with channel " << channel
                            << " is connected; starting on the first one found.\n";
    }
    window.show();
    // The demo goes before the window: its traffic stops while the window still listens.
    std::unique_ptr<DemoSession> demo;
    if (cli.demoRequested()) {
        demo = std::make_unique<DemoSession>(window, *virtualDriver);
        QString error;
        if (!demo->start(&error))
            QTextStream(stderr) << "The demo could not start: " << error << '\n';
    }
    return app.exec();
}
