#pragma once

#include <QByteArray>

#include <array>

// Timing of the single-send path, switched on by QUINT_TX_PROBE=1: three intervals per sent
// frame (building, the send call, list update and listeners), each with its sample count, sum,
// maximum and a histogram of 10 us buckets. Fixed arrays: recording allocates nothing. The
// figures stay in memory for a debugger or a benchmark; the program shows none of them.
class TransmitProbe
{
public:
    static constexpr int kBucketCount = 10001;
    static constexpr qint64 kBucketNs = 10000;
    static constexpr const char *kEnvironmentVariable = "QUINT_TX_PROBE";

    enum Interval { Build, Send, Report, IntervalCount };

    struct Record
    {
        quint64 samples = 0;
        quint64 sumNs = 0;
        quint64 maxNs = 0;
        std::array<quint64, kBucketCount> histogram {};
    };

    // True for the integer value 1 only.
    static bool enabledByValue(const QByteArray &value);
    // The environment variable, read once per process on the first call.
    static bool enabledInEnvironment();

    static int bucketOf(qint64 ns);
    void record(Interval interval, qint64 ns);
    const Record &interval(Interval which) const { return records[which]; }

private:
    std::array<Record, IntervalCount> records {};
};
