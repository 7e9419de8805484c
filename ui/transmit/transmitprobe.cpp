/*
 * Records single-send timings: each sample adds to its interval's count, sum, maximum and one
 * histogram bucket.
 */
#include "transmitprobe.h"

#include <QtGlobal>

#include <algorithm>

bool TransmitProbe::enabledByValue(const QByteArray &value)
{
    bool ok = false;
    return value.toInt(&ok) == 1 && ok;
}

bool TransmitProbe::enabledInEnvironment()
{
    static const bool enabled = enabledByValue(qgetenv(kEnvironmentVariable));
    return enabled;
}

int TransmitProbe::bucketOf(qint64 ns)
{
    if (ns < 0)
        return 0;
    // Example: 25000 ns is bucket 2; anything from 100 ms up lands in the last bucket, 10000.
    return int(std::min<qint64>(ns / kBucketNs, kBucketCount - 1));
}

void TransmitProbe::record(Interval which, qint64 ns)
{
    Record &r = records[which];
    const quint64 value = quint64(std::max<qint64>(ns, 0));
    ++r.samples;
    r.sumNs += value;
    r.maxNs = std::max(r.maxNs, value);
    ++r.histogram[std::size_t(bucketOf(ns))];
}
