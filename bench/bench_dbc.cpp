// DBC loading throughput on the largest shared database, and the cost of one decode call.
#include "dbcdatabase.h"

#include <QDir>
#include <QFileInfo>

#include <benchmark/benchmark.h>

#include "allocationcounter.h"

namespace {

QString largestDbc()
{
    const QDir dir(QStringLiteral(RARO_SHARED_DATA "/dbc"));
    QString best;
    qint64 bestSize = -1;
    for (const QFileInfo &info : dir.entryInfoList({QStringLiteral("*.dbc")}, QDir::Files)) {
        if (info.size() > bestSize) {
            bestSize = info.size();
            best = info.filePath();
        }
    }
    return best;
}

void BM_LoadLargestDbc(benchmark::State &state)
{
    const QString path = largestDbc();
    if (path.isEmpty()) {
        state.SkipWithError("no DBC files in the shared data");
        return;
    }
    const qint64 bytes = QFileInfo(path).size();
    DbcDatabase db;
    for (auto _ : state) {
        if (!db.load(path)) {
            state.SkipWithError("load failed");
            return;
        }
        benchmark::DoNotOptimize(db.messages().size());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetLabel(QFileInfo(path).fileName().toStdString());
}
BENCHMARK(BM_LoadLargestDbc)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State &state)
{
    DbcSignal sig;
    sig.motorola = state.range(0) != 0;
    sig.startBit = sig.motorola ? 7 : 3;
    sig.bitLength = quint16(state.range(1));
    sig.isSigned = true;
    sig.factor = 0.01;
    sig.offset = -40;
    quint8 data[64];
    for (int i = 0; i < 64; ++i)
        data[i] = quint8(i * 37 + 11);

    const std::size_t before = allocations;
    for (auto _ : state) {
        bool ok = false;
        qint64 raw = 0;
        benchmark::DoNotOptimize(data);
        const double value = sig.decode(data, 64, &ok, &raw);
        benchmark::DoNotOptimize(value);
        benchmark::DoNotOptimize(raw);
    }
    state.counters["allocations"] = double(allocations - before);
    state.SetLabel(sig.motorola ? "Motorola" : "Intel");
}
BENCHMARK(BM_Decode)->Args({0, 16})->Args({1, 16})->Args({0, 64})->Args({1, 64});

} // namespace

BENCHMARK_MAIN();
