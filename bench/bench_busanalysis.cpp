// Per-frame cost of the two analysis paths every frame takes: the bus-load monitor's addFrame
// and the statistics' addMessage. Both run on the GUI thread at full bus rate.
#include "busloadmonitor.h"
#include "canstatisticswindow.h"

#include <QApplication>

#include "benchapplication.h"

#include <benchmark/benchmark.h>

#include "allocationcounter.h"

namespace {

CanMessage makeFrame(quint32 id, int length, bool fd, bool brs)
{
    CanMessage msg;
    msg.setId(id);
    msg.setLength(quint8(length));
    msg.setFd(fd);
    msg.setBrs(brs);
    for (int i = 0; i < length; ++i)
        msg.setByteAt(quint8(i), quint8(i));
    return msg;
}

// Range 0: 0 classic 8 bytes, 1 CAN FD 64 bytes with bit-rate switch.
void BM_BusLoadAddFrame(benchmark::State &state)
{
    const bool fd = state.range(0) != 0;
    BusLoadMonitor monitor;
    monitor.setBitRates(500000, fd ? 2000000 : 0);
    monitor.start();
    const CanMessage msg = makeFrame(0x123, fd ? 64 : 8, fd, fd);
    const std::size_t before = allocations;
    for (auto _ : state) {
        monitor.addFrame(msg);
        benchmark::ClobberMemory();
    }
    state.counters["allocations"] = double(allocations - before);
    state.SetLabel(fd ? "CAN FD 64 bytes BRS" : "classic 8 bytes");
}
BENCHMARK(BM_BusLoadAddFrame)->Arg(0)->Arg(1);

// Range 0: number of identifiers cycled through; data changes on every frame.
void BM_StatisticsAddMessage(benchmark::State &state)
{
    const int ids = int(state.range(0));
    CanStatisticsWindow window(nullptr, nullptr);
    QList<CanMessage> frames;
    for (int i = 0; i < ids; ++i)
        frames.append(makeFrame(quint32(0x100 + i), 8, false, false));
    quint64 stamp = 1797404889123000;
    // Warm up: every identifier has its record and its data buffer.
    for (const CanMessage &msg : frames)
        window.addMessage(msg);
    const std::size_t before = allocations;
    qsizetype next = 0;
    for (auto _ : state) {
        CanMessage &msg = frames[next];
        stamp += 100;
        msg.setTimestampUs(stamp);
        msg.setByteAt(0, quint8(stamp));
        window.addMessage(msg);
        next = next + 1 == frames.size() ? 0 : next + 1;
    }
    state.counters["allocations"] = double(allocations - before);
    state.SetLabel(std::to_string(ids) + " identifiers");
}
BENCHMARK(BM_StatisticsAddMessage)->Arg(1)->Arg(100)->Arg(2000);

} // namespace

int main(int argc, char **argv)
{
    BenchApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
