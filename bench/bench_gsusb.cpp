// Receive path of the transport library against the simulated adapter: frames per second
// through the 32 receive transfers, the channel ring and gsusb_read, ring overflows, and the
// latency from the adapter putting a frame on its endpoint to gsusb_read handing it over.
//
// Three threads meet here as in the application: the simulator's generator (the "bus"), the
// library's event thread completing transfers, and this thread reading.

#include "gsusb.h"
#include "simulatedadapter.h"
#include "simulatedusbhost.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::uint32_t nowLow32()
{
    return std::uint32_t(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
            .count());
}

std::uint32_t le32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16)
        | (std::uint32_t(p[3]) << 24);
}

// One adapter, opened and started on channel 0.
class Session
{
public:
    explicit Session(std::uint32_t flags)
    {
        SimulatedUsbHost::reset();
        adapter = SimulatedAdapter::create();
        adapter->plug();
        if (gsusb_init(&context) != 0)
            return;
        gsusb_device_info record = {};
        std::snprintf(record.path, sizeof record.path, "%s", adapter->path().c_str());
        if (gsusb_open(context, &record, &device) != 0)
            return;
        gsusb_bt_const constants;
        const gsusb_timing timing = { 0, 13, 2, 1, 10 };
        ok = gsusb_get_bt_const(device, 0, &constants) == 0
            && gsusb_set_bittiming(device, 0, &timing) == 0 && gsusb_start(device, 0, flags) == 0;
    }

    ~Session()
    {
        adapter->stopStream();
        if (device)
            gsusb_close(device);
        gsusb_exit(context);
        adapter.reset();
        SimulatedUsbHost::reset();
    }

    std::uint64_t dropped() const
    {
        std::uint64_t count = 0;
        gsusb_rx_dropped(device, 0, &count);
        return count;
    }

    std::shared_ptr<SimulatedAdapter> adapter;
    gsusb_context *context = nullptr;
    gsusb_device *device = nullptr;
    bool ok = false;
};

double percentile(std::vector<std::uint32_t> &sorted, double p)
{
    if (sorted.empty())
        return 0;
    const std::size_t index = std::min(sorted.size() - 1, std::size_t(p * double(sorted.size())));
    return sorted[index];
}

// Sustained receive with the adapter streaming as fast as the host takes frames. Each
// iteration reads one frame; ring overflows show where the reader falls behind the producer.
void BM_ReceiveAsFastAsPossible(benchmark::State &state)
{
    Session session(std::uint32_t(state.range(0)));
    if (!session.ok) {
        state.SkipWithError("could not start the channel");
        return;
    }
    StreamSpec spec;
    spec.rate = 0;
    session.adapter->startStream(spec);
    gsusb_event event;
    std::uint64_t timeouts = 0;
    for (auto _ : state) {
        if (gsusb_read(session.device, 0, &event, 100) != 0)
            ++timeouts;
        benchmark::DoNotOptimize(event);
    }
    session.adapter->stopStream();
    state.SetItemsProcessed(std::int64_t(state.iterations()));
    state.counters["ring_overflows"] = double(session.dropped());
    state.counters["read_timeouts"] = double(timeouts);
    state.SetLabel(state.range(0) ? "FD + time stamps, 80-byte frames" : "classic, 20-byte frames");
}
BENCHMARK(BM_ReceiveAsFastAsPossible)
    ->Arg(0x000)
    ->Arg(0x110)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// A fixed rate for one second: every frame must be read, none dropped, and the latency from
// the adapter's endpoint to gsusb_read's return is measured per frame.
void BM_ReceiveAtRate(benchmark::State &state)
{
    const auto rate = double(state.range(0));
    const auto frames = std::uint64_t(rate); // one second's worth
    std::vector<std::uint32_t> latency;
    latency.reserve(std::size_t(frames));
    std::uint64_t read = 0;
    std::uint64_t dropped = 0;
    std::uint64_t lost = 0;
    double seconds = 0;
    for (auto _ : state) {
        Session session(0);
        if (!session.ok) {
            state.SkipWithError("could not start the channel");
            return;
        }
        StreamSpec spec;
        spec.rate = rate;
        spec.count = frames;
        spec.stampInjectionTime = true;
        latency.clear();
        read = 0;
        const auto started = Clock::now();
        session.adapter->startStream(spec);
        gsusb_event event;
        const auto deadline = started + std::chrono::seconds(10);
        while (read + session.dropped() < frames && Clock::now() < deadline) {
            if (gsusb_read(session.device, 0, &event, 10) != 0)
                continue;
            latency.push_back(nowLow32() - le32(event.frame.data + 4));
            ++read;
        }
        seconds = std::chrono::duration<double>(Clock::now() - started).count();
        dropped = session.dropped();
        lost = session.adapter->framesLostInAdapter();
    }
    std::sort(latency.begin(), latency.end());
    state.counters["offered_fps"] = rate;
    state.counters["delivered_fps"] = double(read) / seconds;
    state.counters["frames_read"] = double(read);
    state.counters["ring_overflows"] = double(dropped);
    state.counters["adapter_losses"] = double(lost);
    state.counters["lat_p50_us"] = percentile(latency, 0.50);
    state.counters["lat_p90_us"] = percentile(latency, 0.90);
    state.counters["lat_p99_us"] = percentile(latency, 0.99);
    state.counters["lat_p999_us"] = percentile(latency, 0.999);
    state.counters["lat_max_us"] = latency.empty() ? 0 : latency.back();
}
BENCHMARK(BM_ReceiveAtRate)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(200000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
