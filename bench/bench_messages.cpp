// The main window under a streaming gs_usb adapter: a real MainWindow (offscreen, themed as
// the application is), connected through its Connect button to a simulated adapter that sends
// a fixed number of frames per second cycling over a set of identifiers. Measured while the
// event loop runs: frames delivered to the Messages view per second, whether the frames still
// on their way (streamed, neither shown nor counted lost) grow in number, frames lost, the GUI
// thread's CPU time and repaints, and event-loop latency two ways:
//   - timer: how late a 1 ms precise timer on the GUI thread fires;
//   - queue: how long a call posted from another thread every millisecond waits before the
//     GUI thread runs it, the wait every received frame also sees behind the others.

#include "backend.h"
#include "caninterface.h"
#include "devicecontrolpanel.h"
#include "libusbcandriver.h"
#include "mainwindow.h"
#include "receivetab.h"
#include "simulatedadapter.h"
#include "simulatedusbhost.h"
#include "theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "benchapplication.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWarmUpMs = 1000; // every identifier has its row well before the measurement
constexpr int kMeasureMs = 4000;
constexpr int kSampleMs = 250;
constexpr int kDrainMs = 3000;
constexpr int kProbeIntervalMs = 1;
constexpr uint32_t kFirstId = 0x100;

std::shared_ptr<SimulatedAdapter> adapter;

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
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

// Sum of the Count column: what the Messages view shows, read independently of the window's
// own counter.
int64_t countColumnTotal(const ReceiveTab &view)
{
    int64_t total = 0;
    const QTableWidget *table = view.table();
    for (int row = 0; row < table->rowCount(); ++row) {
        if (const QTableWidgetItem *item = table->item(row, ReceiveTab::ColCount))
            total += item->text().toLongLong();
    }
    return total;
}

// Posts a time-stamped call to the GUI thread every millisecond and keeps the waits. Calls
// still queued when the probe goes are dropped with its receiver.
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
                  std::this_thread::sleep_for(std::chrono::milliseconds(kProbeIntervalMs));
              }
          })
    {
    }
    ~QueueProbe()
    {
        stop.store(true);
        thread.join();
    }
    // GUI thread, like the calls that fill it.
    std::vector<int64_t> takeWaits() { return std::move(waits); }

private:
    QObject receiver; // lives on the GUI thread
    std::vector<int64_t> waits; // GUI thread
    std::atomic<bool> stop{false};
    std::thread thread;
};

// Counts the window's repaints: each is one update request to the top-level widget.
class RepaintCounter : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            ++count;
        return false;
    }
    int64_t count = 0;
};

void BM_MessagesViewUnderStream(benchmark::State &state)
{
    const double rate = double(state.range(0));
    const auto ids = uint32_t(state.range(1));
    for (auto _ : state) {
        MainWindow window;
        QStringList reports;
        window.setMessageReporter(
            [&reports](const QString &, const QString &text) { reports << text; });
        window.show();
        runEventLoop(50);
        window.devicePanel()->connectButton()->click();
        CanInterface *channel = window.channel();
        if (!window.isConnected() || !channel) {
            const std::string why =
                "could not connect: " + reports.join(QStringLiteral("; ")).toStdString();
            state.SkipWithError(why.c_str());
            return;
        }
        const uint64_t lostInAdapterBefore = adapter->framesLostInAdapter();
        // Frames lost on the way (ring overflow in the channel, or the adapter's own queue).
        auto lost = [&] {
            return int64_t(channel->rxDropCount())
                + int64_t(adapter->framesLostInAdapter() - lostInAdapterBefore);
        };
        // Frames streamed, neither shown nor lost: waiting in the adapter, the transfers, the
        // channel's ring or the GUI thread's event queue.
        auto queued = [&] {
            return int64_t(adapter->streamed()) - int64_t(window.receiveCount()) - lost();
        };

        StreamSpec spec;
        spec.rate = rate;
        spec.id = kFirstId;
        spec.idCount = ids;
        adapter->startStream(spec);
        runEventLoop(kWarmUpMs);

        // Timer latency: lateness of each 1 ms tick against the previous one.
        std::vector<int64_t> timerLate;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(kProbeIntervalMs);
        int64_t lastTick = 0;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const int64_t now = nowUs();
            if (lastTick)
                timerLate.push_back(std::max<int64_t>(0, now - lastTick - kProbeIntervalMs * 1000));
            lastTick = now;
        });
        std::vector<int64_t> queuedSamples;
        QTimer sampler;
        sampler.setInterval(kSampleMs);
        QObject::connect(&sampler, &QTimer::timeout, [&] { queuedSamples.push_back(queued()); });

        RepaintCounter repaints;
        window.installEventFilter(&repaints);
        const uint64_t streamedBefore = adapter->streamed();
        const uint64_t shownBefore = window.receiveCount();
        const int64_t queuedBefore = queued();
        const int64_t lostBefore = lost();
        const double cpuBefore = threadCpuSeconds();
        QElapsedTimer elapsed;
        elapsed.start();
        std::vector<int64_t> queueWaits;
        {
            QueueProbe probe;
            tick.start();
            sampler.start();
            runEventLoop(kMeasureMs);
            tick.stop();
            sampler.stop();
            queueWaits = probe.takeWaits();
        }
        const double seconds = double(elapsed.nsecsElapsed()) * 1e-9;
        const double cpu = threadCpuSeconds() - cpuBefore;
        const uint64_t streamedRun = adapter->streamed() - streamedBefore;
        const uint64_t shownRun = window.receiveCount() - shownBefore;
        const int64_t queuedAfter = queued();
        const int64_t lostRun = lost() - lostBefore;
        window.removeEventFilter(&repaints);

        // Stop the stream and let the window catch up: every frame streamed must end up shown
        // or counted as lost.
        adapter->stopStream();
        QElapsedTimer drain;
        drain.start();
        while (queued() > 0 && drain.elapsed() < kDrainMs)
            runEventLoop(10);

        state.counters["offered_fps"] = double(streamedRun) / seconds;
        state.counters["delivered_fps"] = double(shownRun) / seconds;
        state.counters["queued_start"] = double(queuedBefore);
        state.counters["queued_end"] = double(queuedAfter);
        state.counters["queued_max"] = queuedSamples.empty()
            ? 0
            : double(*std::max_element(queuedSamples.begin(), queuedSamples.end()));
        state.counters["queued_growth_per_s"] = double(queuedAfter - queuedBefore) / seconds;
        state.counters["lost"] = double(lostRun);
        state.counters["rxGapCount"] = channel->rxGapCount();
        state.counters["unaccounted_after_drain"] = double(queued());
        state.counters["rows"] = window.receiveView()->table()->rowCount();
        state.counters["count_column_ok"] =
            countColumnTotal(*window.receiveView()) == int64_t(window.receiveCount()) ? 1 : 0;
        state.counters["gui_cpu_load"] = cpu / seconds;
        state.counters["gui_cpu_us_per_frame"] = shownRun ? cpu * 1e6 / double(shownRun) : 0;
        state.counters["repaints_per_s"] = double(repaints.count) / seconds;
        state.counters["timer_late_p50_us"] = percentile(timerLate, 0.50);
        state.counters["timer_late_p99_us"] = percentile(timerLate, 0.99);
        state.counters["timer_late_max_us"] = percentile(timerLate, 1.0);
        state.counters["queue_wait_p50_us"] = percentile(queueWaits, 0.50);
        state.counters["queue_wait_p99_us"] = percentile(queueWaits, 0.99);
        state.counters["queue_wait_max_us"] = percentile(queueWaits, 1.0);

        window.devicePanel()->disconnectButton()->click();
    }
    state.SetLabel(std::to_string(ids) + " identifiers");
}
BENCHMARK(BM_MessagesViewUnderStream)
    ->Args({30000, 500})
    ->Args({60000, 500})
    ->Args({100000, 500})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// MainWindow::onMessageReceived's work on the Messages view for one frame; out of line so that
// a profiler can collect it alone (valgrind --tool=callgrind --toggle-collect='*routeFrame*').
[[gnu::noinline]] void routeFrame(ReceiveTab *view, const CanMessage &msg)
{
    view->updateFromMessage(msg, true);
}

// The GUI thread's share of one received frame, without the stream: what MainWindow does for
// each frame the receive thread hands over (the Messages view row, and through its messageAdded
// signal the status bar counters), with all identifiers' rows already in place. The window is
// connected, so the counters read the open channel as they do live. With a second argument,
// an event-loop pass (where the window repaints) follows every that many frames, as when the
// receive thread's frames arrive in bursts.
void BM_MessagesViewUpdate(benchmark::State &state)
{
    const auto ids = uint32_t(state.range(0));
    const auto framesPerPass = int64_t(state.range(1));
    MainWindow window;
    window.show();
    runEventLoop(50);
    window.devicePanel()->connectButton()->click();
    if (!window.isConnected()) {
        state.SkipWithError("could not connect");
        return;
    }
    ReceiveTab *view = window.receiveView();
    CanMessage msg;
    msg.setLength(8);
    uint32_t sequence = 0;
    uint64_t timestampUs = 1;
    auto next = [&] {
        msg.setId(kFirstId + sequence % ids);
        for (int i = 0; i < 4; ++i)
            msg.setByteAt(quint8(i), quint8(sequence >> (8 * i)));
        msg.setTimestampUs(timestampUs += 33);
        ++sequence;
        return msg;
    };
    for (uint32_t i = 0; i < ids; ++i)
        view->updateFromMessage(next(), true);
    runEventLoop(10);
    int64_t sincePass = 0;
    for (auto _ : state) {
        routeFrame(view, next());
        if (framesPerPass && ++sincePass == framesPerPass) {
            QCoreApplication::processEvents();
            sincePass = 0;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    window.devicePanel()->disconnectButton()->click();
    state.SetLabel(std::to_string(ids) + " identifiers, rows in place, "
                   + (framesPerPass ? "an event-loop pass (repaint) every "
                                          + std::to_string(framesPerPass) + " frames"
                                    : "no event-loop pass"));
}
BENCHMARK(BM_MessagesViewUpdate)->Args({500, 0})->Args({500, 32})->Args({500, 128});

} // namespace

int main(int argc, char **argv)
{
    BenchApplication app(argc, argv);
    applyTheme(&app);

    // The adapter is plugged in and the driver registered before any window exists, as at
    // start-up; each window then finds it through the Backend.
    SimulatedUsbHost::reset();
    adapter = SimulatedAdapter::create();
    adapter->plug();
    LibUsbCanDriver driver(Backend::instance());
    Backend::instance()->addCanDriver(&driver);

    const int result = runBenchmarks(argc, argv);

    adapter->stopStream();
    adapter->unplug();
    adapter.reset();
    return result;
}
