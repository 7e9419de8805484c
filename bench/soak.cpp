// Soak run of the whole analyzer against a simulated gs_usb adapter: frames stream in at a
// fixed rate while the window disconnects and connects again every few seconds and the trace
// is cleared every minute. Resident memory is sampled every second (one CSV line each on
// standard output); at the end the program says whether it ended where it started, once the
// trace store is emptied. scripts/soak builds and runs it.
//
//   bench_soak [--seconds 600] [--rate 30000] [--reconnect 10] [--clear 60]
//
// Exit status 0 when the resident size after the last clear is within kAllowedGrowthMiB of the
// one after the first clear, 1 otherwise, 2 for bad arguments.

#include "backend.h"
#include "devicecontrolpanel.h"
#include "libusbcandriver.h"
#include "mainwindow.h"
#include "simulatedadapter.h"
#include "tracestore.h"
#include "tracetab.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <malloc.h>
#include <unistd.h>

namespace {

constexpr double kAllowedGrowthMiB = 16.0;
constexpr int kSampleIntervalMs = 1000;

double residentMiB()
{
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return -1;
    long pages = 0;
    long resident = 0;
    const int read = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    if (read != 2)
        return -1;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvalink Studio Raro"));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

    QCommandLineParser parser;
    const QCommandLineOption secondsOpt("seconds", "Length of the run.", "s", "600");
    const QCommandLineOption rateOpt("rate", "Frames per second.", "fps", "30000");
    const QCommandLineOption reconnectOpt("reconnect", "Seconds between reconnects.", "s", "10");
    const QCommandLineOption clearOpt("clear", "Seconds between trace clears.", "s", "60");
    parser.addOptions({ secondsOpt, rateOpt, reconnectOpt, clearOpt });
    parser.addHelpOption();
    parser.process(app);
    const int seconds = parser.value(secondsOpt).toInt();
    const double rate = parser.value(rateOpt).toDouble();
    const int reconnectS = parser.value(reconnectOpt).toInt();
    const int clearS = parser.value(clearOpt).toInt();
    if (seconds <= 0 || rate <= 0 || reconnectS <= 0 || clearS <= 0)
        return 2;

    Backend *backend = Backend::instance();
    auto *driver = new LibUsbCanDriver(backend);
    backend->addCanDriver(driver);
    SimulatedAdapterConfig config;
    config.product = "Raro";
    config.serial = "50AC000000000001";
    config.channelCount = 1;
    config.poolFrames = 0; // the adapter never loses frames itself
    auto adapter = SimulatedAdapter::create(config);
    adapter->plug();

    auto window = std::make_unique<MainWindow>();
    window->setMessageReporter([](const QString &, const QString &text) {
        std::fprintf(stderr, "report: %s\n", qPrintable(text));
    });
    window->traceTab()->startButton()->click();
    window->devicePanel()->connectButton()->click();
    if (!window->isConnected()) {
        std::fprintf(stderr, "cannot connect to the simulated adapter\n");
        return 1;
    }
    StreamSpec spec;
    spec.rate = rate;
    adapter->startStream(spec);

    QElapsedTimer clock;
    clock.start();
    int reconnects = 0;
    int clears = 0;
    // Due times in seconds since the start; a late sample catches up instead of skipping one.
    int nextReconnect = reconnectS;
    int nextClear = clearS;
    double afterFirstClear = -1;
    double afterLastClear = -1;
    quint64 receivedBefore = 0; // frames of the connections already ended

    std::printf("second,rss_mib,trace_frames,received,reconnects,clears\n");
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const int second = int((clock.elapsed() + 500) / 1000);
        if (second >= nextReconnect) {
            nextReconnect += reconnectS;
            receivedBefore += window->receiveCount();
            window->devicePanel()->disconnectButton()->click();
            window->devicePanel()->connectButton()->click();
            ++reconnects;
        }
        if (second >= nextClear) {
            nextClear += clearS;
            window->traceTab()->clear();
            // Freed trace blocks go back to the system, so the size shows what is still live.
            malloc_trim(0);
            ++clears;
            const double rss = residentMiB();
            if (afterFirstClear < 0)
                afterFirstClear = rss;
            afterLastClear = rss;
        }
        std::printf("%d,%.1f,%lld,%llu,%d,%d\n", second, residentMiB(),
            qint64(window->traceTab()->traceStore().size()),
            static_cast<unsigned long long>(receivedBefore + window->receiveCount()), reconnects,
            clears);
        std::fflush(stdout);
        if (second >= seconds)
            QCoreApplication::quit();
    });
    sampler.start(kSampleIntervalMs);
    app.exec();

    adapter->stopStream();
    window->devicePanel()->disconnectButton()->click();
    const bool connectedAtEnd = window->isConnected();
    const double growth = afterLastClear - afterFirstClear;
    std::printf("# after the first clear %.1f MiB, after the last %.1f MiB: %+.1f MiB over %d "
                "reconnects and %d clears\n",
        afterFirstClear, afterLastClear, growth, reconnects, clears);
    window.reset();
    adapter->unplug();
    return !connectedAtEnd && growth <= kAllowedGrowthMiB ? 0 : 1;
}
