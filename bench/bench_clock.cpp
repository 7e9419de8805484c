// What a local-time stamp costs, the way Qt's SerialBus plugins stamp every frame: with TZ unset
// the C library checks the zone file on every conversion; pinned once at start it does not.
#include "platform.h"

#include <QDateTime>

#include <benchmark/benchmark.h>

namespace {

void BM_LocalTimeStamp(benchmark::State &state)
{
    const bool pinned = state.range(0) != 0;
    qunsetenv("TZ");
    if (pinned)
        pinLocalTimeZone();
    state.SetLabel(pinned ? "TZ pinned at start" : "TZ unset");
    for (auto _ : state)
        benchmark::DoNotOptimize(QDateTime::currentDateTime().toMSecsSinceEpoch());
    qunsetenv("TZ");
}
BENCHMARK(BM_LocalTimeStamp)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
