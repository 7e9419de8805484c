#pragma once

#include "traceentry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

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
};

// Bytes the readers decode at a time, so that a large file never needs a decoded copy of itself.
inline constexpr qsizetype kTraceBlockBytes = 1 << 20;

// Reads and parses a whole file. A file that cannot be opened gives
// "Cannot open <file name>: <system error>".
TraceLoadResult readTraceFile(const QString &path);

// Recognises the format of bytes and reads them: our CSV, PCAN .trc of versions 1.0 to 3.x
// (with or without a version header). Vector BLF and ASC logs are recognised and refused.
// Never fails other than through the result, whatever the bytes. displayName (the file name)
// only appears in messages and may be empty.
TraceLoadResult parseTraceData(const QByteArray &bytes, const QString &displayName);
// The same, decoding blockBytes at a time (the result must not depend on it).
TraceLoadResult parseTraceData(const QByteArray &bytes, qsizetype blockBytes);

// The readers behind parseTraceData, each taking the whole file (UTF-8).
TraceLoadResult readCsvTrace(const QByteArray &bytes, qsizetype blockBytes = kTraceBlockBytes);
TraceLoadResult readPcanTrace(const QByteArray &bytes, qsizetype blockBytes = kTraceBlockBytes);

// "HH:MM:SS.ffffff" (hours unbounded, seconds a decimal number) to microseconds. Blank text is
// 0. Returns false when a part does not convert or the time does not fit in 64 bits.
bool parseTraceTime(QStringView text, quint64 &microseconds);
