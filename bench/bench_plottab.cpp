// The Plot tab at full bus load: one 50 ms tick's worth of frames queued through onFrame, then
// the tick that decodes them into points. 20 signals from 10 messages at 30000 frames per second
// make 1500 frames and 3000 points per tick; the tick has to stay well inside its 50 ms so the
// GUI thread keeps up.
#include "backend.h"
#include "signalplottab.h"

#include <QFile>
#include <QTemporaryDir>

#include "benchapplication.h"

#include <benchmark/benchmark.h>

#include "allocationcounter.h"

namespace {

constexpr int kMessages = 10;
constexpr int kFramesPerSecond = 30000;
constexpr int kTickMs = SignalPlotTab::kTickIntervalMs;
constexpr int kFramesPerTick = kFramesPerSecond * kTickMs / 1000;
constexpr quint32 kFirstId = 0x100;

// Ten messages, each with an Intel 16-bit and a Motorola 12-bit signal.
QByteArray benchDbc()
{
    QByteArray text;
    for (int m = 0; m < kMessages; ++m) {
        text += "BO_ " + QByteArray::number(kFirstId + m) + " Msg" + QByteArray::number(m)
                + ": 8 ECU\n";
        text += " SG_ Wide" + QByteArray::number(m)
                + " : 0|16@1+ (0.1,-40) [0|0] \"\" Vector__XXX\n";
        text += " SG_ Twelve" + QByteArray::number(m)
                + " : 23|12@0- (1,0) [0|0] \"\" Vector__XXX\n";
    }
    return text;
}

struct PlotFixture
{
    PlotFixture()
    {
        const QString path = dir.filePath("bench.dbc");
        QFile file(path);
        const QByteArray text = benchDbc();
        loaded = file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
        file.close();
        loaded = loaded && Backend::instance()->loadDbc(path);
        for (int m = 0; m < kMessages; ++m) {
            tab.addSignal(kFirstId + m, false, QStringLiteral("Wide%1").arg(m));
            tab.addSignal(kFirstId + m, false, QStringLiteral("Twelve%1").arg(m));
        }
    }

    // The frames of one tick, identifiers in turn, time stamps 1/30000 s apart.
    void queueOneTick()
    {
        for (int i = 0; i < kFramesPerTick; ++i) {
            frame.setId(kFirstId + quint32(i % kMessages));
            frame.setByteAt(0, quint8(counter));
            frame.setByteAt(1, quint8(counter >> 8));
            frame.setByteAt(2, quint8(counter * 7));
            frame.setTimestampUs(timestampUs);
            tab.onFrame(frame);
            timestampUs += 1'000'000 / kFramesPerSecond;
            ++counter;
        }
    }

    void tick() { QMetaObject::invokeMethod(&tab, "tick"); }

    QTemporaryDir dir;
    bool loaded = false;
    SignalPlotTab tab;
    CanMessage frame;
    quint64 timestampUs = 0;
    quint32 counter = 0;
};

void BM_PlotTabTick(benchmark::State &state)
{
    PlotFixture f;
    if (!f.loaded) {
        state.SkipWithError("database not loaded");
        return;
    }
    f.frame.setLength(8);
    for (auto _ : state) {
        state.PauseTiming();
        f.queueOneTick();
        state.ResumeTiming();
        f.tick();
    }
    state.counters["frames/tick"] = kFramesPerTick;
    state.SetLabel("20 signals, 10 messages, 1500 frames");
}
BENCHMARK(BM_PlotTabTick)->Unit(benchmark::kMillisecond);

void BM_PlotTabOnFrame(benchmark::State &state)
{
    PlotFixture f;
    if (!f.loaded) {
        state.SkipWithError("database not loaded");
        return;
    }
    f.frame.setLength(8);
    f.frame.setId(kFirstId + 3);
    const std::size_t before = allocations;
    for (auto _ : state) {
        f.tab.onFrame(f.frame);
        benchmark::ClobberMemory();
    }
    state.counters["allocations"] = double(allocations - before);
}
BENCHMARK(BM_PlotTabOnFrame);

} // namespace

int main(int argc, char **argv)
{
    BenchApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
