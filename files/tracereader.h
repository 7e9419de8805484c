#pragma once

#include "traceentry.h"
#include "traceformat.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>


class QIODevice;

// The outcome of reading one trace file. A refused file has ok false, an error text and no
// frames; a read file may still have skipped lines, counted here so the user can be told.
struct TraceLoadResult
{
    bool ok = false;
    QString error;
    QList<TraceEntry> frames;
    // "Orvalink trace CSV" or "PCAN trace <version>".
    QString format;
    // Valid records that are not frames (status changes, events...), with their kinds in the
    // order first met, each once.
    qint32 nonFrameLines = 0;
    QStringList nonFrameKinds;
    // Lines that should have been frames but did not parse, and the first of them, trimmed.
    qint32 unreadableLines = 0;
    QString firstUnreadable;
    // Frames read, also those handed over block by block (TraceFileReader).
    qint64 frameCount = 0;
    // The file's time zero as wall-clock microseconds since the epoch (the frames' times count
    // from it); 0 when the file does not say.
    quint64 startUs = 0;
    // Further things the user should know about the read (a cut file, frames put in order...).
    QStringList notes;
};

// The reader takes the file this many bytes at a time.
inline constexpr qsizetype kTraceBlockBytes = 1 << 20;

struct TraceReadOptions
{
    qsizetype blockBytes = kTraceBlockBytes;
};

// The functions below read a whole file into one result, for small files and tests; a file of
// any size is read a block at a time with TraceFileReader (tracefilereader.h), which they use.

// Reads and parses a whole file. A file that cannot be opened gives
// "Cannot open <file name>: <system error>".
TraceLoadResult readTraceFile(const QString &path);
TraceLoadResult readTraceFile(const QString &path, const TraceReadOptions &options);

// Recognises the format of bytes and reads them: our CSV, PCAN .trc of versions 1.0 to 3.x
// (with or without a version header). Vector BLF and ASC logs are recognised and refused.
// Never fails other than through the result, whatever the bytes. displayName (the file name)
// only appears in messages and may be empty.
TraceLoadResult parseTraceData(const QByteArray &bytes, const QString &displayName);
// The same, taking the bytes blockBytes at a time (no name in messages): the result never
// depends on the block size.
TraceLoadResult parseTraceData(const QByteArray &bytes, qsizetype blockBytes);
// One format's reader, without detection.
TraceLoadResult readTraceFormat(QIODevice &device, TraceFormat format, const TraceReadOptions &options);
// The same from a seekable device positioned at the start of the trace.
TraceLoadResult readTraceDevice(QIODevice &device, const QString &displayName,
                                const TraceReadOptions &options = {});

// Our CSV and PCAN .trc without detection, taking the whole file (UTF-8).
TraceLoadResult readCsvTrace(const QByteArray &bytes);
TraceLoadResult readPcanTrace(const QByteArray &bytes);

// PCAN's $STARTTIME (fractional days since 1899-12-30, local time) and epoch microseconds.
quint64 pcanDaysToEpochUs(double days);
double epochUsToPcanDays(quint64 us);

// "HH:MM:SS.ffffff" (hours unbounded, seconds a decimal number) to microseconds. Blank text is
// 0. Returns false when a part does not convert or the time does not fit in 64 bits.
bool parseTraceTime(QStringView text, quint64 &microseconds);
bool parseTraceTime(QByteArrayView text, quint64 &microseconds);
