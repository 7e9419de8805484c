// DBC loading throughput on the largest shared database, a generated database whose one
// message carries many signals each named again by a VAL_ line, and the cost of one decode call.
#include "dbcdatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <string>

#include "allocationcounter.h"

namespace {

// Picks the largest *.dbc file by byte size in the shared data directory. On equal sizes the first
// one listed wins, and an empty directory gives an empty path.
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
    // With no file found, the benchmark is skipped rather than timing nothing.
    const QString path = largestDbc();
    if (path.isEmpty()) {
        state.SkipWithError("no DBC files in the shared data");
        return;
    }
    const qint64 bytes = QFileInfo(path).size();
    // One DbcDatabase is reused for every iteration, so each timed load runs on a database that
    // has already been loaded once.
    DbcDatabase db;
    for (auto _ : state) {
        if (!db.load(path)) {
            state.SkipWithError("load failed");
            return;
        }
        // Reading the message count keeps the load's result observable to the compiler.
        benchmark::DoNotOptimize(db.messages().size());
    }
    // The library reports throughput from the file's size multiplied by the number of iterations.
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetLabel(QFileInfo(path).fileName().toStdString());
}
BENCHMARK(BM_LoadLargestDbc)->Unit(benchmark::kMillisecond);

// One message with n signals and a VAL_ line for each: every VAL_ line looks its signal up by
// name in the message.
void BM_LoadValueDescriptions(benchmark::State &state)
{
    const int n = int(state.range(0));
    QByteArray text = "BO_ 256 Wide: 64 ECU\n";
    for (int i = 0; i < n; ++i) {
        // i % 512 keeps each 1-bit signal inside the 64-byte (512-bit) payload; for example, S600
        // starts at bit 88. Only the names are unique.
        text += " SG_ S" + QByteArray::number(i) + " : " + QByteArray::number(i % 512)
                + "|1@1+ (1,0) [0|1] \"\" ECU\n";
    }
    for (int i = 0; i < n; ++i)
        text += "VAL_ 256 S" + QByteArray::number(i) + " 0 \"Off\" 1 \"On\" ;\n";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("wide.dbc"));
    QFile file(path);
    // A short write would leave a truncated database behind, so it also skips the run.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        state.SkipWithError("cannot write the generated database");
        return;
    }
    file.close();

    DbcDatabase db;
    for (auto _ : state) {
        // Any unread line also fails the run, so the timings only count loads in which every
        // generated line was parsed.
        if (!db.load(path) || !db.unreadLines().isEmpty()) {
            state.SkipWithError("load failed");
            return;
        }
        benchmark::DoNotOptimize(db.messages().size());
    }
    state.SetBytesProcessed(state.iterations() * text.size());
    state.SetLabel(std::to_string(n) + " signals with value lines");
}
BENCHMARK(BM_LoadValueDescriptions)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State &state)
{
    DbcSignal sig;
    sig.motorola = state.range(0) != 0;
    // range(0) picks the byte order and range(1) the bit length (16 or 64). The signed scaling
    // makes decode apply its factor and offset.
    sig.startBit = sig.motorola ? 7 : 3;
    sig.bitLength = quint16(state.range(1));
    sig.isSigned = true;
    sig.factor = 0.01;
    sig.offset = -40;
    quint8 data[64];
    // A fixed pattern (11, 48, 85, … wrapping at 256) gives the decoder mixed bits rather than a
    // constant byte.
    for (int i = 0; i < 64; ++i)
        data[i] = quint8(i * 37 + 11);

    const std::size_t before = allocations;
    for (auto _ : state) {
        bool ok = false;
        qint64 raw = 0;
        // Marking the buffer as possibly changed on each pass stops the compiler from hoisting the
        // decode out of the loop.
        benchmark::DoNotOptimize(data);
        const double value = sig.decode(data, 64, &ok, &raw);
        benchmark::DoNotOptimize(value);
        benchmark::DoNotOptimize(raw);
    }
    // The difference counts every allocation made inside the timed loop across all iterations.
    state.counters["allocations"] = double(allocations - before);
    state.SetLabel(sig.motorola ? "Motorola" : "Intel");
}
BENCHMARK(BM_Decode)->Args({0, 16})->Args({1, 16})->Args({0, 64})->Args({1, 64});

} // namespace

BENCHMARK_MAIN();
