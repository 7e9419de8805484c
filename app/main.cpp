#include "backend.h"
#include "commandline.h"
#include "libusbcandriver.h"
#include "mainwindow.h"
#include "pcandriver.h"
#include "platform.h"
#include "settingsmigration.h"
#include "theme.h"

#include <QApplication>
#include <QTextStream>

#include <cstdio>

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
    backend->updateInterfaceList();

    if (cli.listRequested()) {
        writeBusList(*backend, out);
        return 0;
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
    return app.exec();
}
