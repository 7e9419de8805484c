// Cyclic transmit timing against a simulated gs_usb adapter: a TransmitTab with 20 rows at
// 10 ms and 5 rows at 1 ms sends through a real gs_usb channel onto a simulated bus, while the
// same channel receives a stream that a receive thread hands to a Messages view on the GUI
// thread, as in the application. Measured from the send time stamps of the frames the tab
// reports: the period error and jitter per group (mean, p99, max), missed periods, the CPU
// time of the sender thread (also while nothing is scheduled) and of the GUI thread.

#include "backend.h"
#include "channelworker.h"
#include "cyclicsender.h"
#include "libusbcandriver.h"
#include "libusbcaninterface.h"
#include "receivetab.h"
#include "simulatedadapter.h"
#include "simulatedcanbus.h"
#include "simulatedusbhost.h"
#include "stubinterface.h"
#include "transmittab.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QThread>
#include <QTimer>

#include "benchapplication.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <numeric>
#include <pthread.h>
#include <vector>

namespace {

// Per variant; the whole run stays near 12 s. RARO_BENCH_TRANSMIT_MS=30000 measures longer.
constexpr int kDefaultMeasureMs = 5000;
constexpr int kWarmUpMs = 500;
constexpr int kSlowRows = 20;
constexpr int kSlowPeriodMs = 10;
constexpr int kFastRows = 5;
constexpr int kFastPeriodMs = 1;
constexpr uint32_t kFirstTxId = 0x200;

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void runEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// CPU seconds of the cyclic sender's thread so far.
double cpuOfSender(CyclicSender *sender)
{
    clockid_t clock {};
    timespec t {};
    if (pthread_getcpuclockid(sender->nativeThreadHandle(), &clock) != 0
        || clock_gettime(clock, &t) != 0)
        return 0;
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Group
{
    int periodMs;
    std::vector<double> errorUs; // interval minus period, per consecutive pair of frames
    int missed = 0; // intervals of 1.5 periods or more
    int64_t frames = 0;
};

// The transmit tab's part, on an open channel: 20 rows at 10 ms and 5 at 1 ms, all started
// together; measured from the time stamps of the frames the tab reports. `shown` counts the
// received frames the GUI thread showed meanwhile.
void measureRows(
    benchmark::State &state, CanInterface *channel, int measureMs, const int64_t *shown)
{
    // Declared before the tab, which may still report while it is destroyed.
    QHash<quint32, std::vector<quint64>> stamps;
    TransmitTab tab;
    tab.setInterface(channel);
    tab.setSendEnabled(true);
    auto *idEdit = tab.findChild<QLineEdit *>("idEdit");
    auto *cycle = tab.findChild<QSpinBox *>("cycleSpin");
    auto *add = tab.findChild<QPushButton *>("addButton");
    std::vector<int> periodOfRow;
    for (int i = 0; i < kSlowRows + kFastRows; ++i) {
        const int period = i < kSlowRows ? kSlowPeriodMs : kFastPeriodMs;
        idEdit->setText(QStringLiteral("0x%1").arg(kFirstTxId + uint32_t(i), 0, 16));
        cycle->setValue(period);
        add->click();
        periodOfRow.push_back(period);
    }
    QObject::connect(&tab, &TransmitTab::messageSent, &tab,
        [&stamps](const CanMessage &m) { stamps[m.id()].push_back(m.timestampUs()); });
    // Rows in the list, none started: the sender has nothing scheduled.
    CyclicSender *sender = tab.cyclicSender();
    const double idleCpuBefore = cpuOfSender(sender);
    QElapsedTimer idleElapsed;
    idleElapsed.start();
    runEventLoop(kWarmUpMs);
    const double idleCpu
        = (cpuOfSender(sender) - idleCpuBefore) / (double(idleElapsed.nsecsElapsed()) * 1e-9);
    for (int row = 0; row < tab.table()->rowCount(); ++row)
        qobject_cast<QPushButton *>(tab.table()->cellWidget(row, TransmitTab::ColTrigger))->click();
    runEventLoop(kWarmUpMs);
    stamps.clear();
    const int64_t shownBefore = *shown;

    const double senderCpuBefore = cpuOfSender(sender);
    const double guiCpuBefore = threadCpuSeconds();
    QElapsedTimer elapsed;
    elapsed.start();
    runEventLoop(measureMs);
    const double seconds = double(elapsed.nsecsElapsed()) * 1e-9;
    const double senderCpu = cpuOfSender(sender) - senderCpuBefore;
    const double guiCpu = threadCpuSeconds() - guiCpuBefore;
    const int64_t shownRun = *shown - shownBefore;
    tab.stopAllCycles();
    tab.setInterface(nullptr);

    Group groups[2] = { { kSlowPeriodMs, {} }, { kFastPeriodMs, {} } };
    for (int row = 0; row < int(periodOfRow.size()); ++row) {
        Group &g = groups[periodOfRow[std::size_t(row)] == kSlowPeriodMs ? 0 : 1];
        const std::vector<quint64> &t = stamps[kFirstTxId + uint32_t(row)];
        g.frames += int64_t(t.size());
        for (std::size_t i = 1; i < t.size(); ++i) {
            const double interval = double(t[i] - t[i - 1]);
            g.errorUs.push_back(interval - g.periodMs * 1000.0);
            if (interval >= 1.5 * g.periodMs * 1000.0)
                ++g.missed;
        }
    }
    const char *names[2] = { "10ms", "1ms" };
    for (int k = 0; k < 2; ++k) {
        const Group &g = groups[k];
        std::vector<double> jitter;
        double sum = 0;
        for (double e : g.errorUs) {
            jitter.push_back(std::abs(e));
            sum += e;
        }
        const std::string n = names[k];
        state.counters[n + "_frames"] = double(g.frames);
        state.counters[n + "_expected"]
            = seconds * 1000.0 / g.periodMs * (k == 0 ? kSlowRows : kFastRows);
        state.counters[n + "_err_mean_us"] = g.errorUs.empty() ? 0 : sum / double(g.errorUs.size());
        state.counters[n + "_jit_mean_us"] = jitter.empty()
            ? 0
            : std::accumulate(jitter.begin(), jitter.end(), 0.0) / double(jitter.size());
        state.counters[n + "_jit_p99_us"] = percentile(jitter, 0.99);
        state.counters[n + "_jit_max_us"] = percentile(jitter, 1.0);
        state.counters[n + "_missed"] = g.missed;
    }
    state.counters["sender_cpu_load"] = senderCpu / seconds;
    state.counters["sender_idle_cpu_load"] = idleCpu;
    state.counters["sender_realtime"] = sender->hasRaisedPriority() ? 1 : 0;
    state.counters["gui_cpu_load"] = guiCpu / seconds;
    state.counters["gui_rx_fps"] = double(shownRun) / seconds;
}

int measureMsFromEnvironment()
{
    return qEnvironmentVariableIsSet("RARO_BENCH_TRANSMIT_MS")
        ? qEnvironmentVariableIntValue("RARO_BENCH_TRANSMIT_MS")
        : kDefaultMeasureMs;
}

// A channel that takes every frame at once: what is left is the sender's own timing (wake-up
// latency of its thread, the schedule, the time stamp), without the USB path.
class InstantChannel : public StubInterface
{
public:
    bool isOpen() const override { return true; }
    bool sendMessage(const CanMessage &) override { return true; }
};

void BM_CyclicScheduleOnly(benchmark::State &state)
{
    const int measureMs = measureMsFromEnvironment();
    for (auto _ : state) {
        InstantChannel channel;
        Backend::instance()->startMeasurement();
        const int64_t shown = 0;
        measureRows(state, &channel, measureMs, &shown);
        Backend::instance()->stopMeasurement();
    }
    state.SetLabel(std::to_string(measureMs / 1000) + " s, channel without USB");
}
BENCHMARK(BM_CyclicScheduleOnly)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Argument: received frames per second the GUI thread has to show meanwhile.
void BM_CyclicTransmit(benchmark::State &state)
{
    const double receiveRate = double(state.range(0));
    const int measureMs = measureMsFromEnvironment();
    for (auto _ : state) {
        SimulatedUsbHost::reset();
        SimulatedCanBus bus;
        SimulatedAdapterConfig configA;
        configA.serial = "TXTXTXTXTXTXTXTX";
        SimulatedAdapterConfig configB;
        configB.serial = "RXRXRXRXRXRXRXRX";
        auto adapterA = SimulatedAdapter::create(configA);
        auto adapterB = SimulatedAdapter::create(configB);
        adapterA->plug();
        adapterB->plug();
        bus.attach(adapterA, 0);
        bus.attach(adapterB, 0);
        auto driver = std::make_unique<LibUsbCanDriver>(Backend::instance());
        driver->rescan();
        const QList<CanInterface *> channels = driver->interfaces();
        if (channels.size() < 2) {
            state.SkipWithError("simulated adapters not found");
            return;
        }
        CanInterface *channel = channels.at(0);
        CanInterface *other = channels.at(1);
        channel->applySettings(ChannelSettings {});
        other->applySettings(ChannelSettings {});
        channel->open();
        other->open();
        if (!channel->isOpen() || !other->isOpen()) {
            state.SkipWithError("could not open the simulated channels");
            return;
        }
        Backend::instance()->startMeasurement();

        // The receive side of the application: worker thread -> queued -> Messages view.
        ReceiveTab view(Backend::instance());
        QThread receiveThread;
        auto *worker = new ChannelWorker(channel);
        worker->moveToThread(&receiveThread);
        QObject::connect(&receiveThread, &QThread::started, worker, &ChannelWorker::doWork);
        QObject::connect(&receiveThread, &QThread::finished, worker, &QObject::deleteLater);
        int64_t shown = 0;
        QObject::connect(worker, &ChannelWorker::messagesReceived, &view,
            [&view, &shown, inFlight = worker->inFlightCount()](const QList<CanMessage> &frames) {
                view.updateFromMessages(frames);
                shown += frames.size();
                inFlight->fetch_sub(frames.size());
            });
        receiveThread.start();
        if (receiveRate > 0) {
            StreamSpec stream;
            stream.rate = receiveRate;
            stream.id = 0x100;
            stream.idCount = 200;
            adapterA->startStream(stream);
        }

        measureRows(state, channel, measureMs, &shown);
        if (receiveRate > 0)
            adapterA->stopStream();

        worker->stopWork();
        receiveThread.quit();
        receiveThread.wait();
        channel->close();
        other->close();
        Backend::instance()->stopMeasurement();
        driver.reset();
        adapterA->unplug();
        adapterB->unplug();
    }
    state.SetLabel(std::to_string(measureMs / 1000) + " s, " + std::to_string(int(receiveRate))
        + " received frames/s");
}
BENCHMARK(BM_CyclicTransmit)
    ->Arg(30000)
    ->Arg(0)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    BenchApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
