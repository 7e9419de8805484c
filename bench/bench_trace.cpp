// Trace files and the trace store: loading the 600000-frame .trc files written by an independent
// tool, loading and saving a 500000-frame CSV, and recording at bus rate into the Trace tab with
// its display flush running. Files are read as the Trace tab reads them: block by block, the
// frames of each block dropped (the reader alone) or appended to a store.
//
// The large .trc files are not in the tree; make them with
//   python3 tests/data/traces/make_traces.py large DIR
// and point RARO_TRACE_LARGE_DIR at DIR (default /tmp/raro-trace-large).
#include "backend.h"
#include "canmessage.h"
#include "tracefilereader.h"
#include "tracereader.h"
#include "tracestore.h"
#include "tracetab.h"
#include "tracewriter.h"
#include "tracefilewriter.h"

#include <QHash>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QTemporaryDir>

#include "benchapplication.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

namespace {

constexpr int kCsvFrames = 500000;
constexpr int kBusFramesPerSecond = 30000;
constexpr int kDisplayFlushMs = 33;
constexpr int kFramesPerFlush = kBusFramesPerSecond * kDisplayFlushMs / 1000;

QString largeDir()
{
    const QByteArray env = qgetenv("RARO_TRACE_LARGE_DIR");
    return env.isEmpty() ? QStringLiteral("/tmp/raro-trace-large") : QString::fromLocal8Bit(env);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Checks a parsed large file against the tool's summary, so a fast but wrong reader shows.
bool matchesSummary(const TraceLoadResult &result, QString *why)
{
    const QJsonObject summary = QJsonDocument::fromJson(readAll(largeDir() + "/large_summary.json")).object();
    if (summary.isEmpty()) {
        *why = QStringLiteral("no large_summary.json");
        return false;
    }
    qint64 idSum = 0, payloadBytes = 0, payloadSum = 0, extended = 0;
    for (const TraceEntry &e : result.frames) {
        idSum += e.id;
        extended += e.extended;
        payloadBytes += e.length;
        for (int i = 0; i < e.length; ++i)
            payloadSum += e.data[i];
    }
    const bool ok = result.frames.size() == summary.value("count").toInteger()
                    && idSum == summary.value("id_sum").toInteger()
                    && extended == summary.value("extended").toInteger()
                    && payloadBytes == summary.value("payload_bytes").toInteger()
                    && payloadSum == summary.value("payload_byte_sum").toInteger()
                    && quint64(result.frames.last().time) == quint64(summary.value("last_t_rel_us").toInteger());
    if (!ok)
        *why = QStringLiteral("frames differ from large_summary.json");
    return ok;
}

// Reads bytes the way the Trace tab does: block by block, each block's frames either dropped
// (the reader alone) or appended to a store that keeps the newest 500000. Returns the frames read.
int64_t streamInto(const QByteArray &bytes, bool intoStore)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    TraceStore store;
    TraceFileReader reader;
    QList<TraceEntry> frames;
    if (reader.open(buffer, QString())) {
        while (reader.nextBlock(frames)) {
            if (intoStore)
                store.appendLoaded(frames);
        }
    }
    benchmark::DoNotOptimize(store.size());
    return reader.result().ok ? reader.result().frameCount : 0;
}

void loadLarge(benchmark::State &state, const char *file, bool intoStore)
{
    const QByteArray bytes = readAll(largeDir() + "/" + file);
    if (bytes.isEmpty()) {
        state.SkipWithError("large .trc file missing: run make_traces.py large");
        return;
    }
    {
        // Version 1.0 rounds times to milliseconds, so only the 2.1 file's last time is exact.
        const TraceLoadResult check = parseTraceData(bytes, QString::fromLatin1(file));
        QString why;
        if (check.frames.size() != 600000
            || (QByteArray(file).contains("v2_1") && !matchesSummary(check, &why))) {
            state.SkipWithError(why.isEmpty() ? "wrong frame count" : qPrintable(why));
            return;
        }
    }
    int64_t frames = 0;
    for (auto _ : state) {
        frames += streamInto(bytes, intoStore);
    }
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

void BM_ParseTrc21(benchmark::State &state) { loadLarge(state, "large_600k_v2_1.trc", false); }
void BM_ParseTrc10(benchmark::State &state) { loadLarge(state, "large_600k_v1_0.trc", false); }
void BM_ParseTrc21IntoStore(benchmark::State &state) { loadLarge(state, "large_600k_v2_1.trc", true); }
void BM_ParseTrc10IntoStore(benchmark::State &state) { loadLarge(state, "large_600k_v1_0.trc", true); }

std::deque<TraceEntry> busFrames(int count)
{
    std::deque<TraceEntry> frames;
    for (int i = 0; i < count; ++i) {
        TraceEntry e;
        e.time = quint64(i) * 33;
        e.id = (i % 4 == 0) ? 0x18DA0000u + quint32(i % 251) : quint32(i % 0x7FF);
        e.extended = i % 4 == 0;
        e.isTx = i % 50 == 0;
        e.length = quint8(i % 9);
        for (int b = 0; b < e.length; ++b)
            e.data[b] = quint8(i * 7 + b);
        frames.push_back(e);
    }
    return frames;
}

struct CsvFixture
{
    QTemporaryDir dir;
    QString path;
    CsvFixture() : path(dir.filePath("bench.csv")) { writeCsvTrace(path, busFrames(kCsvFrames)); }
};

void BM_ParseCsv500k(benchmark::State &state)
{
    static CsvFixture fixture;
    const QByteArray bytes = readAll(fixture.path);
    const bool intoStore = state.range(0) != 0;
    int64_t frames = 0;
    for (auto _ : state) {
        const int64_t read = streamInto(bytes, intoStore);
        if (read != kCsvFrames) {
            state.SkipWithError("CSV did not read back whole");
            return;
        }
        frames += read;
    }
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void BM_SaveCsv500k(benchmark::State &state)
{
    const std::deque<TraceEntry> frames = busFrames(kCsvFrames);
    QTemporaryDir dir;
    const QString path = dir.filePath("save.csv");
    int64_t written = 0;
    for (auto _ : state) {
        const TraceSaveResult result = writeCsvTrace(path, frames);
        if (!result.ok()) {
            state.SkipWithError("save failed");
            return;
        }
        written += result.framesWritten;
    }
    state.counters["frames/s"] = benchmark::Counter(double(written), benchmark::Counter::kIsRate);
}

// Peak resident memory of the process so far, in bytes.
double peakResidentBytes()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) * 1024.0;
}

// A long CSV file (RARO_BENCH_STREAM_FRAMES frames, default 10 million, about 400 MB in a
// temporary directory) read from disk block by block into a store, as the Trace tab loads it:
// the peak resident memory grows by the store's 500000 frames, not by the file. Run it alone
// (--benchmark_filter=StreamFileMemory), since the peak is the process's high-water mark.
void BM_StreamFileMemory(benchmark::State &state)
{
    const qint64 count = qEnvironmentVariableIsSet("RARO_BENCH_STREAM_FRAMES")
                             ? qgetenv("RARO_BENCH_STREAM_FRAMES").toLongLong()
                             : 10'000'000;
    QTemporaryDir dir;
    const QString path = dir.filePath("long.csv");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the file");
            return;
        }
        QByteArray block;
        block.append(kTraceCsvHeader).append('\n');
        for (qint64 i = 0; i < count; ++i) {
            TraceEntry e;
            e.time = quint64(i) * 100;
            e.id = quint32(i) & 0x7FF;
            e.length = 8;
            appendTraceTime(block, e.time);
            block.append(",,Rx,");
            appendTraceId(block, e.id, false);
            block.append(",,2.0,8,");
            appendTraceData(block, e);
            block.append('\n');
            if (block.size() > (1 << 20)) {
                file.write(block);
                block.resize(0);
            }
        }
        file.write(block);
    }
    const double fileBytes = double(QFileInfo(path).size());
    const double before = peakResidentBytes();
    for (auto _ : state) {
        TraceStore store;
        TraceFileReader reader;
        QList<TraceEntry> frames;
        if (reader.open(path)) {
            while (reader.nextBlock(frames))
                store.appendLoaded(frames);
        }
        const TraceLoadResult &result = reader.result();
        if (!result.ok || result.frameCount != count || store.size() != TraceStore::kStoreLimit) {
            state.SkipWithError("the file did not read whole");
            return;
        }
    }
    state.counters["file MB"] = fileBytes / 1e6;
    state.counters["peak RSS growth MB"] = (peakResidentBytes() - before) / 1e6;
    state.counters["frames"] = double(count);
}

// Bytes handed out by malloc and not yet freed.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The heap memory a full store takes.
void BM_StoreMemory500k(benchmark::State &state)
{
    for (auto _ : state) {
        const size_t before = heapInUse();
        TraceStore store;
        store.startRecording(0);
        CanMessage m;
        m.setLength(8);
        for (int i = 0; i < TraceStore::kStoreLimit; ++i) {
            m.setId(quint32(i) & 0x7FF);
            m.setTimestampUs(quint64(i));
            store.record(m, false, FilterSet());
        }
        const double used = double(heapInUse() - before);
        state.counters["store MB"] = used / (1024.0 * 1024.0);
        state.counters["bytes/frame"] = used / double(TraceStore::kStoreLimit);
    }
}

// One second of a bus at 30000 frames per second recorded into the Trace tab, with the 33 ms
// display flush run after every 990 frames as the timer would. The store is full first, so every
// frame also drops the oldest one.
void BM_RecordWithFlush(benchmark::State &state)
{
    const bool withFlush = state.range(0) != 0;
    TraceTab tab(Backend::instance());
    tab.setWallClock([] { return qint64(0); });
    tab.onStartStopClicked();
    CanMessage m;
    m.setLength(8);
    for (int i = 0; i < TraceStore::kStoreLimit; ++i)
        tab.recordMessage(m, false);
    QMetaObject::invokeMethod(&tab, "flushDisplay", Qt::DirectConnection);
    quint64 t = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBusFramesPerSecond; ++i) {
            m.setId(quint32(i) & 0x7FF);
            m.setByteAt(0, quint8(i));
            m.setTimestampUs(++t);
            tab.recordMessage(m, (i & 63) == 0);
            if (withFlush && (i + 1) % kFramesPerFlush == 0)
                QMetaObject::invokeMethod(&tab, "flushDisplay", Qt::DirectConnection);
        }
        frames += kBusFramesPerSecond;
    }
    state.counters["us/frame"] = benchmark::Counter(double(frames) / 1e6,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- every log format ----------------------------------------------------------------------
// 200000 frames (70 % classic of 0-8 bytes, 30 % CAN FD of up to 64, two buses, a few remote
// and error frames) written by our writer of each format, then read back by its reader.

constexpr int kFormatFrames = 200000;

const std::deque<TraceEntry> &formatFrames()
{
    static const std::deque<TraceEntry> frames = [] {
        std::deque<TraceEntry> out;
        quint32 seed = 20240611;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return seed >> 8;
        };
        quint64 time = 0;
        for (int i = 0; i < kFormatFrames; ++i) {
            TraceEntry e;
            time += 50 + next() % 500;
            e.time = time;
            e.bus = quint8(next() % 2);
            e.extended = next() % 4 == 0;
            e.id = next() & (e.extended ? 0x1FFFFFFFu : 0x7FFu);
            e.isTx = next() % 10 == 0;
            const quint32 kind = next() % 100;
            if (kind < 30) {
                static const quint8 fdLengths[] = {0, 8, 12, 16, 20, 24, 32, 48, 64};
                e.fd = true;
                e.brs = next() % 2;
                e.length = fdLengths[next() % 9];
            } else if (kind < 32) {
                e.rtr = true;
                e.length = quint8(next() % 9);
            } else if (kind < 33) {
                e.error = true;
                e.id = 0;
                e.extended = false;
            } else {
                e.length = quint8(next() % 9);
            }
            for (int b = 0; b < e.length && !e.rtr; ++b)
                e.data[b] = quint8(next());
            out.push_back(e);
        }
        return out;
    }();
    return frames;
}

TraceFormat benchFormat(int index)
{
    static const TraceFormat formats[] = {TraceFormat::Csv, TraceFormat::PcanTrc, TraceFormat::Asc,
                                          TraceFormat::Blf, TraceFormat::Candump, TraceFormat::Pcapng};
    return formats[index];
}

// Writes the frames into target, whose memory is kept from one call to the next: the writer is
// timed, not the growth of an in-memory file (a file on disk takes its blocks without that).
QByteArray writeFormat(TraceFormat format, int blfLevel, QByteArray &target)
{
    TraceFileOptions options;
    options.startUs = 1700000000123456ull;
    options.blfCompressionLevel = blfLevel;
    std::unique_ptr<TraceFileWriter> writer = TraceFileWriter::create(format, options);
    target.resize(0);
    QBuffer buffer(&target);
    buffer.open(QIODevice::ReadWrite);
    writer->open(buffer);
    for (const TraceEntry &e : formatFrames())
        writer->write(e);
    writer->close();
    return target;
}

QByteArray writeFormat(TraceFormat format, int blfLevel = 6)
{
    QByteArray target;
    return writeFormat(format, blfLevel, target);
}

// The file of a format, made once; with RARO_BENCH_FILES_DIR set it is also left there (as
// bench.<suffix>) for bench/trace_vs_python_can.py to time python-can on the same bytes.
const QByteArray &formatFile(TraceFormat format)
{
    static QHash<int, QByteArray> files;
    auto found = files.find(int(format));
    if (found == files.end()) {
        found = files.insert(int(format), writeFormat(format));
        const QString dir = qEnvironmentVariable("RARO_BENCH_FILES_DIR");
        if (!dir.isEmpty()) {
            QFile out(dir + QStringLiteral("/bench.") + traceFormatInfo(format).suffixes.first());
            if (out.open(QIODevice::WriteOnly))
                out.write(found.value());
        }
    }
    return found.value();
}

void BM_WriteFormat(benchmark::State &state)
{
    const TraceFormat format = benchFormat(int(state.range(0)));
    const int level = int(state.range(1));
    formatFrames();
    state.SetLabel(traceFormatInfo(format).name.toStdString() + (format == TraceFormat::Blf && level == 0 ? " stored" : ""));
    QByteArray target;
    writeFormat(format, level, target);
    for (auto _ : state)
        benchmark::DoNotOptimize(writeFormat(format, level, target).size());
    state.SetItemsProcessed(state.iterations() * kFormatFrames);
}

void BM_ReadFormat(benchmark::State &state)
{
    const TraceFormat format = benchFormat(int(state.range(0)));
    const QByteArray &bytes = formatFile(format);
    state.SetLabel(traceFormatInfo(format).name.toStdString());
    qint64 frames = 0;
    for (auto _ : state) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        TraceFileReader reader;
        QList<TraceEntry> block;
        if (reader.openAs(buffer, format)) {
            while (reader.nextBlock(block))
                frames += block.size();
        }
        const TraceLoadResult &result = reader.result();
        if (!result.ok || result.frameCount != kFormatFrames) {
            state.SkipWithError("the file did not read back whole");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFormatFrames);
}

} // namespace

BENCHMARK(BM_WriteFormat)
    ->Args({0, 6})->Args({1, 6})->Args({2, 6})->Args({3, 6})->Args({3, 1})->Args({3, 0})->Args({4, 6})->Args({5, 6})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFormat)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseTrc21)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseTrc10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseTrc21IntoStore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseTrc10IntoStore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseCsv500k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveCsv500k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamFileMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreMemory500k)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordWithFlush)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    BenchApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
