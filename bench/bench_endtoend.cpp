// The whole application under a streaming gs_usb adapter, end to end: a real MainWindow
// (offscreen, themed), connected in CAN FD mode through its Connect button to a simulated
// adapter streaming a bus-like mix (500 identifiers, standard and extended, classic and FD,
// mixed lengths and periods), with a DBC loaded, 10 signals watched on the Signals tab, 8
// plotted, the trace recording, the Signals and Statistics tabs shown in turn, and one transmit
// row cycling at 10 ms. Each offered rate runs idle and again with two spinning threads at
// normal priority keeping both cores busy.
//
// Per run: offered, shown, recorded, lost (in the adapter, the channel's ring, and frames
// neither shown nor counted after the drain: the hand-over queue), CPU per shown frame of the
// GUI thread, the receive thread and the whole process without the spinning threads, how long a
// call posted to the GUI thread every millisecond waits (p50/p99/max), resident memory at the
// start and the end, and the load average when the run started.
//
//   bench_endtoend [--seconds S] [--rates 10000,30000,...] [--hog off|on|both] [--dbc FILE]

#include "backend.h"
#include "caninterface.h"
#include "canmessage.h"
#include "dbcdatabase.h"
#include "devicecontrolpanel.h"
#include "libusbcandriver.h"
#include "mainwindow.h"
#include "receivetab.h"
#include "simulatedadapter.h"
#include "simulatedusbhost.h"
#include "theme.h"
#include "tracetab.h"
#include "transmittab.h"
#include "signalplottab.h"
#include "signalwatchtab.h"
#include "canstatisticswindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWarmUpMs = 1000;
constexpr int kDrainMs = 5000;
constexpr int kTabSwitchMs = 1000; // Signals and Statistics tabs shown in turn
constexpr int kIdentifiers = 500;
constexpr int kScheduleSlots = 20000; // one round of the identifier schedule
constexpr int kWatched = 10;
constexpr int kPlotted = 8;
constexpr int kTransmitPeriodMs = 10;
constexpr uint32_t kTransmitId = 0x7F0;

double seconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double threadCpu(pthread_t thread)
{
    clockid_t clock{};
    return pthread_getcpuclockid(thread, &clock) == 0 ? seconds(clock) : 0;
}

int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

void runEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double percentile(std::vector<int64_t> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return double(values[std::min(values.size() - 1, std::size_t(p * double(values.size())))]);
}

double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / 1048576.0
                             : 0;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// CPU seconds of the thread whose name is `name` (the receive thread names itself).
double namedThreadCpu(const QByteArray &name)
{
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &tid : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
        return fields.size() > 13 ? (fields[11].toDouble() + fields[12].toDouble())
                / double(sysconf(_SC_CLK_TCK))
                                  : 0;
    }
    return 0;
}

// Posts a time-stamped call to the GUI thread every millisecond and keeps the waits.
class QueueProbe
{
public:
    QueueProbe()
        : thread([this] {
              while (!stop.load()) {
                  const int64_t posted = nowUs();
                  QMetaObject::invokeMethod(
                      &receiver, [this, posted] { waits.push_back(nowUs() - posted); },
                      Qt::QueuedConnection);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    ~QueueProbe()
    {
        stop.store(true);
        thread.join();
    }
    std::vector<int64_t> takeWaits() { return std::move(waits); }

private:
    QObject receiver;
    std::vector<int64_t> waits; // GUI thread
    std::atomic<bool> stop{false};
    std::thread thread;
};

// Two threads spinning at normal priority: a machine busy compiling.
class CpuHog
{
public:
    explicit CpuHog(int count)
    {
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([this] {
                volatile uint64_t x = 0;
                while (!stop.load(std::memory_order_relaxed))
                    x = x + 1;
            });
        }
    }
    ~CpuHog()
    {
        stop.store(true);
        for (std::thread &t : threads)
            t.join();
    }
    double cpu()
    {
        double total = 0;
        for (std::thread &t : threads)
            total += threadCpu(t.native_handle());
        return total;
    }

private:
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
};

struct Sender
{
    uint32_t id;
    bool extended;
    bool fd;
    uint8_t length;
    int periodMs;
};

// The bus: the DBC's messages (up to half the identifiers, at the shorter periods) and others
// to make up 500, about a quarter extended and a fifth FD, with lengths and periods spread the
// way a vehicle bus spreads them.
std::vector<Sender> makeSenders(const DbcDatabase &db)
{
    static constexpr int kPeriodsMs[] = {10, 20, 20, 50, 50, 100, 100, 100, 200, 500, 1000};
    static constexpr uint8_t kClassicLengths[] = {4, 5, 6, 8, 8, 8};
    static constexpr uint8_t kFdLengths[] = {12, 16, 20, 24, 32, 48, 64};
    std::mt19937 random(2024);
    std::vector<Sender> senders;
    QSet<quint64> taken;
    for (const DbcMessage &message : db.messages()) {
        if (int(senders.size()) >= kIdentifiers / 2)
            break;
        if (message.signals.isEmpty() || message.length < 4)
            continue;
        const quint64 key = canMessageKey(message.id, message.extended);
        if (taken.contains(key))
            continue;
        taken.insert(key);
        senders.push_back({message.id, message.extended, message.length > 8, message.length,
                           kPeriodsMs[senders.size() % 6]});
    }
    while (int(senders.size()) < kIdentifiers) {
        Sender s{};
        s.extended = random() % 4 == 0;
        s.id = s.extended ? 0x18000000u + (random() % 0x00FFFFFFu) : 0x100u + random() % 0x6E0u;
        if (taken.contains(canMessageKey(s.id, s.extended)))
            continue;
        taken.insert(canMessageKey(s.id, s.extended));
        s.fd = random() % 5 == 0;
        s.length = s.fd ? kFdLengths[random() % std::size(kFdLengths)]
                        : kClassicLengths[random() % std::size(kClassicLengths)];
        s.periodMs = kPeriodsMs[random() % std::size(kPeriodsMs)];
        senders.push_back(s);
    }
    return senders;
}

// The order frames go on the bus in one round: each sender appears in proportion to its rate
// (smooth weighted round robin), so the stream is interleaved as on a real bus.
std::vector<uint16_t> makeSchedule(const std::vector<Sender> &senders)
{
    std::vector<double> weight, current(senders.size(), 0);
    double total = 0;
    for (const Sender &s : senders) {
        weight.push_back(1.0 / s.periodMs);
        total += weight.back();
    }
    std::vector<uint16_t> order;
    order.reserve(kScheduleSlots);
    for (int slot = 0; slot < kScheduleSlots; ++slot) {
        std::size_t best = 0;
        for (std::size_t i = 0; i < senders.size(); ++i) {
            current[i] += weight[i];
            if (current[i] > current[best])
                best = i;
        }
        current[best] -= total;
        order.push_back(uint16_t(best));
    }
    return order;
}

struct Setup
{
    double seconds = 5;
    std::vector<double> rates{10000, 30000, 60000, 100000};
    bool idle = true;
    bool hog = true;
    QString dbc;
};

struct Row
{
    double offered, shownFps, recordedFps;
    int64_t lostAdapter, lostRing, lostQueue;
    double guiUs, receiveUs, processUs, guiLoad;
    double waitP50, waitP99, waitMax;
    double rssStart, rssEnd;
    QString load;
};

std::shared_ptr<SimulatedAdapter> adapter;

Row runOne(MainWindow &window, const std::vector<Sender> &senders,
           const std::vector<uint16_t> &schedule, double rate, bool hog, double measureS)
{
    Row row{};
    row.load = loadAverage();
    row.rssStart = residentMiB();
    CanInterface *channel = window.channel();
    TraceTab *trace = window.traceTab();
    trace->clear();
    const uint64_t adapterLostBefore = adapter->framesLostInAdapter();
    const uint64_t ringLostBefore = channel->rxDropCount();
    const uint64_t shownBefore0 = window.receiveCount();

    StreamSpec spec;
    spec.rate = rate;
    spec.shape = [&senders, &schedule](uint64_t sequence, SimCanFrame &frame) {
        const Sender &s = senders[schedule[sequence % schedule.size()]];
        frame.id = s.id;
        frame.extended = s.extended;
        frame.fd = s.fd;
        frame.brs = s.fd;
        frame.length = s.length;
    };
    adapter->startStream(spec);
    std::unique_ptr<CpuHog> spinning;
    if (hog)
        spinning = std::make_unique<CpuHog>(2);
    runEventLoop(kWarmUpMs);

    const uint64_t streamedBefore = adapter->streamed();
    const uint64_t shownBefore = window.receiveCount();
    const uint64_t txBefore = window.transmitCount();
    const qint64 recordedBefore = trace->unsavedFrameCount();
    const double guiBefore = seconds(CLOCK_THREAD_CPUTIME_ID);
    const double receiveBefore = namedThreadCpu("raro-receive");
    const double processBefore = seconds(CLOCK_PROCESS_CPUTIME_ID) - (spinning ? spinning->cpu() : 0);
    QElapsedTimer elapsed;
    elapsed.start();
    std::vector<int64_t> waits;
    {
        QueueProbe probe;
        runEventLoop(int(measureS * 1000));
        waits = probe.takeWaits();
    }
    const double wall = double(elapsed.nsecsElapsed()) * 1e-9;
    const double gui = seconds(CLOCK_THREAD_CPUTIME_ID) - guiBefore;
    const double receive = namedThreadCpu("raro-receive") - receiveBefore;
    const double process = seconds(CLOCK_PROCESS_CPUTIME_ID) - (spinning ? spinning->cpu() : 0)
        - processBefore;
    const uint64_t streamed = adapter->streamed() - streamedBefore;
    const uint64_t shown = window.receiveCount() - shownBefore;
    const uint64_t tx = window.transmitCount() - txBefore;
    const qint64 recorded = trace->unsavedFrameCount() - recordedBefore - qint64(tx);
    spinning.reset();
    adapter->stopStream();

    // Every frame streamed ends up shown or counted lost; what is neither after the drain was
    // lost between the receive thread and the views.
    auto unaccounted = [&] {
        return int64_t(adapter->streamed()) // counted from 0 for each stream
            - int64_t(window.receiveCount() - shownBefore0)
            - int64_t(adapter->framesLostInAdapter() - adapterLostBefore)
            - int64_t(channel->rxDropCount() - ringLostBefore);
    };
    QElapsedTimer drain;
    drain.start();
    while (unaccounted() > 0 && drain.elapsed() < kDrainMs)
        runEventLoop(20);

    row.offered = double(streamed) / wall;
    row.shownFps = double(shown) / wall;
    row.recordedFps = double(recorded) / wall;
    row.lostAdapter = int64_t(adapter->framesLostInAdapter() - adapterLostBefore);
    row.lostRing = int64_t(channel->rxDropCount() - ringLostBefore);
    row.lostQueue = unaccounted();
    row.guiUs = shown ? gui * 1e6 / double(shown) : 0;
    row.guiLoad = gui / wall;
    row.receiveUs = shown ? receive * 1e6 / double(shown) : 0;
    row.processUs = shown ? process * 1e6 / double(shown) : 0;
    row.waitP50 = percentile(waits, 0.5) / 1000.0;
    row.waitP99 = percentile(waits, 0.99) / 1000.0;
    row.waitMax = percentile(waits, 1.0) / 1000.0;
    row.rssEnd = residentMiB();
    return row;
}

// The window as a user would have it: DBC, watched and plotted signals, the trace recording,
// one cyclic transmit row. False with the reason printed when something is missing.
bool prepare(MainWindow &window, const QString &dbcPath, std::vector<Sender> &senders)
{
    window.resize(1280, 800);
    window.show();
    runEventLoop(50);
    if (!Backend::instance()->loadDbc(dbcPath)) {
        std::fprintf(stderr, "cannot load %s\n", qPrintable(dbcPath));
        return false;
    }
    const DbcDatabase &db = Backend::instance()->database();
    senders = makeSenders(db);
    // Signals of the most frequent DBC messages.
    int watched = 0, plotted = 0;
    for (const Sender &s : senders) {
        const DbcMessage *message = db.findMessage(s.id, s.extended);
        if (!message)
            continue;
        for (const DbcSignal &sig : message->signals) {
            if (watched < kWatched) {
                window.signalsTab()->addSignal(s.id, s.extended, sig.name);
                ++watched;
            } else if (plotted < kPlotted) {
                window.plotTab()->addSignal(s.id, s.extended, sig.name);
                ++plotted;
            }
            break; // one signal per message spreads them over messages
        }
        if (plotted == kPlotted)
            break;
    }
    window.devicePanel()->fdBox()->setChecked(true);
    window.devicePanel()->connectButton()->click();
    if (!window.isConnected()) {
        std::fprintf(stderr, "could not connect\n");
        return false;
    }
    window.traceTab()->startButton()->click();
    TransmitTab *tx = window.transmitList();
    tx->findChild<QLineEdit *>(QStringLiteral("idEdit"))->setText(QStringLiteral("0x%1").arg(kTransmitId, 0, 16));
    tx->findChild<QSpinBox *>(QStringLiteral("cycleSpin"))->setValue(kTransmitPeriodMs);
    tx->findChild<QPushButton *>(QStringLiteral("addButton"))->click();
    if (auto *trigger = qobject_cast<QPushButton *>(
            tx->table()->cellWidget(0, TransmitTab::ColTrigger)))
        trigger->click();
    window.tabs()->setCurrentWidget(window.signalsTab());
    return true;
}

Setup parse(const QStringList &args)
{
    Setup setup;
    setup.dbc = QStringLiteral(RARO_SOURCE_DIR "/tests/data/dbc/ford_lincoln_base_pt.dbc");
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString &key = args[i];
        const QString &value = args[i + 1];
        if (key == QLatin1String("--seconds")) {
            setup.seconds = value.toDouble();
        } else if (key == QLatin1String("--rates")) {
            setup.rates.clear();
            for (const QString &r : value.split(QLatin1Char(',')))
                setup.rates.push_back(r.toDouble());
        } else if (key == QLatin1String("--hog")) {
            setup.idle = value != QLatin1String("on");
            setup.hog = value != QLatin1String("off");
        } else if (key == QLatin1String("--dbc")) {
            setup.dbc = value;
        }
    }
    return setup;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A settings home of its own: the window neither reads the user's settings (a restored
    // transmit list or layout would change what is measured) nor writes them.
    QTemporaryDir settingsHome;
    if (!settingsHome.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", settingsHome.path().toLocal8Bit());
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Orvalink Studio Raro"));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    applyTheme(&app);
    const Setup setup = parse(app.arguments());

    SimulatedUsbHost::reset();
    adapter = SimulatedAdapter::create();
    adapter->plug();
    LibUsbCanDriver driver(Backend::instance());
    Backend::instance()->addCanDriver(&driver);

    int result = 0;
    {
        MainWindow window;
        window.setMessageReporter([](const QString &, const QString &text) {
            std::fprintf(stderr, "window: %s\n", qPrintable(text));
        });
        std::vector<Sender> senders;
        if (!prepare(window, setup.dbc, senders)) {
            result = 1;
        } else {
            const std::vector<uint16_t> schedule = makeSchedule(senders);
            QTimer tabs;
            tabs.setInterval(kTabSwitchMs);
            QObject::connect(&tabs, &QTimer::timeout, &window, [&window] {
                QWidget *next = window.tabs()->currentWidget() == window.signalsTab()
                    ? static_cast<QWidget *>(window.statisticsTab())
                    : static_cast<QWidget *>(window.signalsTab());
                window.tabs()->setCurrentWidget(next);
            });
            tabs.start();
            std::printf("| offered | hog | shown/s | recorded/s | lost adapter / ring / queue "
                        "| GUI µs/frame (load) | receive µs/frame | process µs/frame "
                        "| queue wait p50 / p99 / max ms | RSS start → end MiB | load avg |\n"
                        "|---|---|---|---|---|---|---|---|---|---|---|\n");
            std::fflush(stdout);
            for (double rate : setup.rates) {
                for (int pass = 0; pass < 2; ++pass) {
                    const bool hog = pass == 1;
                    if ((hog && !setup.hog) || (!hog && !setup.idle))
                        continue;
                    const Row r = runOne(window, senders, schedule, rate, hog, setup.seconds);
                    std::printf("| %.0f | %s | %.0f | %.0f | %lld / %lld / %lld | %.2f (%.0f %%) "
                                "| %.2f | %.2f | %.2f / %.2f / %.1f | %.0f → %.0f | %s |\n",
                                r.offered, hog ? "2 threads" : "none", r.shownFps, r.recordedFps,
                                (long long)r.lostAdapter, (long long)r.lostRing,
                                (long long)r.lostQueue, r.guiUs, r.guiLoad * 100, r.receiveUs,
                                r.processUs, r.waitP50, r.waitP99, r.waitMax, r.rssStart,
                                r.rssEnd, qPrintable(r.load));
                    std::fflush(stdout);
                }
            }
            tabs.stop();
        }
        window.transmitList()->stopAllCycles();
        window.traceTab()->clear();
        window.devicePanel()->disconnectButton()->click();
    }
    adapter->stopStream();
    adapter->unplug();
    adapter.reset();
    return result;
}
