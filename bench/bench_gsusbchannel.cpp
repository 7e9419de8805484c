// Receive rate of a gs_usb channel through LibUsbCanInterface::readMessages, the call the
// application's receive thread makes, with the simulated adapter streaming: frames per second,
// CPU time per frame, and the channel's own loss counters (rxDropCount for records the ring
// had no room for, rxGapCount for frames the adapter marked as following a loss), checked
// against the sequence numbers the stream writes into each frame.
//
// Threads, as in the application: the simulator's generator (the bus), the transport
// library's event thread completing transfers, and this thread reading. CPU time is read per
// thread from /proc (schedstat, nanoseconds), so the generator's share can be set apart from
// the channel's: "channel CPU" is the reader plus everything else the process ran.

#include "backend.h"
#include "libusbcandriver.h"
#include "libusbcaninterface.h"
#include "simulatedadapter.h"
#include "simulatedusbhost.h"

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>

#include "benchapplication.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRunSeconds = 2.0;
constexpr uint32_t kReadTimeoutMs = 10; // what the receive thread passes

double cpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The process's threads, by kernel thread id.
std::set<int> threadIds()
{
    std::set<int> ids;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &name : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        ids.insert(name.toInt());
    return ids;
}

// CPU time a thread of this process has run so far; 0 when it is gone or unknown.
double threadCpuSeconds(int tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    unsigned long long runNs = 0;
    in >> runNs;
    return double(runNs) * 1e-9;
}

uint32_t sequenceOf(const CanMessage &msg)
{
    return uint32_t(msg.byteAt(0)) | (uint32_t(msg.byteAt(1)) << 8)
        | (uint32_t(msg.byteAt(2)) << 16) | (uint32_t(msg.byteAt(3)) << 24);
}

// One simulated adapter, found by the driver and its channel 0 opened as the application
// opens it (500 kbit/s, hardware time stamps; CAN FD at 2 Mbit/s when asked).
class Session
{
public:
    explicit Session(bool fd)
    {
        SimulatedUsbHost::reset();
        adapter = SimulatedAdapter::create();
        adapter->plug();
        driver = std::make_unique<LibUsbCanDriver>(&backend);
        driver->rescan();
        channel = driver->interfaces().isEmpty()
            ? nullptr
            : qobject_cast<LibUsbCanInterface *>(driver->interfaces().constFirst());
        if (!channel)
            return;
        ChannelSettings settings;
        settings.fd = fd;
        channel->applySettings(settings);
        channel->open();
        backend.startMeasurement();
    }

    ~Session()
    {
        adapter->stopStream();
        driver.reset();
        adapter->unplug();
        adapter.reset();
        SimulatedUsbHost::reset();
    }

    bool ok() const { return channel && channel->isOpen(); }

    Backend backend;
    std::shared_ptr<SimulatedAdapter> adapter;
    std::unique_ptr<LibUsbCanDriver> driver;
    LibUsbCanInterface *channel = nullptr;
};

enum class Pacing {
    Continuous, // readMessages again as soon as it returns
    Worker, // then a 1 ms sleep, as the application's receive thread does
};

// Streams for kRunSeconds (at `rate`, or as fast as the host takes frames when 0) while
// reading, then stops the stream and reads what is left; the counters describe the one run.
void receive(benchmark::State &state, double rate, bool fd, Pacing pacing)
{
    for (auto _ : state) {
        Session session(fd);
        if (!session.ok()) {
            state.SkipWithError("could not open the channel");
            return;
        }
        StreamSpec spec;
        spec.rate = rate;
        spec.fd = fd;
        spec.length = fd ? 64 : 8;

        const std::set<int> before = threadIds();
        const double processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double readerStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const auto started = Clock::now();
        session.adapter->startStream(spec);
        int generator = 0;
        for (int id : threadIds()) {
            if (!before.count(id))
                generator = id;
        }

        QList<CanMessage> frames;
        uint64_t read = 0;
        uint64_t sequenceGaps = 0;
        uint32_t expected = 0;
        uint64_t calls = 0;
        auto readOnce = [&] {
            frames.clear();
            const bool any = session.channel->readMessages(frames, kReadTimeoutMs);
            ++calls;
            for (const CanMessage &msg : std::as_const(frames)) {
                const uint32_t sequence = sequenceOf(msg);
                if (sequence != expected)
                    ++sequenceGaps;
                expected = sequence + 1;
            }
            read += uint64_t(frames.size());
            return any;
        };
        const auto end = started + std::chrono::duration<double>(kRunSeconds);
        while (Clock::now() < end) {
            readOnce();
            if (pacing == Pacing::Worker)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The generator's CPU time is read while it still runs; its thread is gone once the
        // stream stops.
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        const double generatorCpu = generator ? threadCpuSeconds(generator) : 0;
        const double processCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
        const double readerCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - readerStart;
        const uint64_t readInRun = read;
        session.adapter->stopStream();
        // Whatever is still queued in the adapter, the transfers or the ring is read too, so
        // every frame streamed is either read or counted as lost.
        for (int idle = 0; idle < 3;)
            idle = readOnce() ? 0 : idle + 1;
        const uint64_t streamed = session.adapter->streamed();
        const uint64_t drops = session.channel->rxDropCount();
        const uint64_t adapterLosses = session.adapter->framesLostInAdapter();

        const double perFrameNs = readInRun ? 1e9 / double(readInRun) : 0;
        state.counters["offered_fps"] = double(streamed) / seconds;
        state.counters["delivered_fps"] = double(readInRun) / seconds;
        state.counters["frames"] = double(read);
        state.counters["frames_per_call"] = calls ? double(read) / double(calls) : 0;
        state.counters["rxDropCount"] = double(drops);
        state.counters["rxGapCount"] = session.channel->rxGapCount();
        state.counters["adapter_losses"] = double(adapterLosses);
        state.counters["sequence_gaps"] = double(sequenceGaps);
        state.counters["unaccounted"] = double(streamed) - double(read + drops + adapterLosses);
        state.counters["cpu_ns_per_frame"] = processCpu * perFrameNs;
        state.counters["channel_cpu_ns_per_frame"] = (processCpu - generatorCpu) * perFrameNs;
        state.counters["reader_cpu_ns_per_frame"] = readerCpu * perFrameNs;
        state.counters["channel_cpu_load"] = (processCpu - generatorCpu) / seconds;
    }
}

void BM_ReadMessagesAtRate(benchmark::State &state)
{
    receive(state, double(state.range(0)), false, Pacing::Continuous);
    state.SetLabel("classic, 8 bytes, reader never sleeps");
}
BENCHMARK(BM_ReadMessagesAtRate)
    ->Arg(100000)
    ->Arg(200000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_ReadMessagesAtRateWorkerPacing(benchmark::State &state)
{
    receive(state, double(state.range(0)), false, Pacing::Worker);
    state.SetLabel("classic, 8 bytes, 1 ms sleep after each call");
}
BENCHMARK(BM_ReadMessagesAtRateWorkerPacing)
    ->Arg(100000)
    ->Arg(150000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_ReadMessagesAsFastAsPossible(benchmark::State &state)
{
    const bool fd = state.range(0) != 0;
    receive(state, 0, fd, Pacing::Continuous);
    state.SetLabel(fd ? "FD + BRS, 64 bytes" : "classic, 8 bytes");
}
BENCHMARK(BM_ReadMessagesAsFastAsPossible)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    BenchApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
