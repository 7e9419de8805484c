#pragma once

#include "traceentry.h"
#include "tracefilewriter.h"
#include "traceformat.h"

#include <QSaveFile>
#include <QString>

#include <deque>
#include <functional>
#include <memory>

// The outcome of writing a CSV trace. On failure the target file is left as it was: the text
// goes to a temporary file that replaces the target only once every byte is written.
struct TraceSaveResult
{
    enum Status {
        Saved,
        OpenFailed,  // the file could not be created (directory missing, no permission...)
        WriteFailed, // writing or replacing the target failed (disk full...); nothing changed
        Cancelled,   // the caller stopped it; nothing changed
    };
    Status status = OpenFailed;
    QString systemError;
    qint64 framesWritten = 0;
    // Frames the chosen format cannot hold, left out (CAN FD in a .trc 1.1).
    qint64 framesSkipped = 0;

    bool ok() const { return status == Saved; }
};

// Name of a message in the loaded database, empty when it has none.
using TraceNameLookup = std::function<QString(quint32 id, bool extended)>;

inline constexpr char kTraceCsvHeader[] = "Time,HostTime,Direction,CAN-ID,Name,Type,Length,Data";

// Writes entries, oldest first, as our trace CSV (UTF-8, platform line ends, no quoting).
// names may be empty: the Name column is then left blank.
TraceSaveResult writeCsvTrace(const QString &path, const std::deque<TraceEntry> &entries,
                              const TraceNameLookup &names = {});

struct TraceWriteOptions
{
    TraceNameLookup names;
    // Called after each block handed to the file with the frames written so far; returning
    // false stops the save, which then changes nothing on disk.
    std::function<bool(qint64 framesWritten)> onBlock;
    // Makes the file the text goes to, on the thread that writes; a QSaveFile on path when not
    // set.
    std::function<std::unique_ptr<QSaveFile>(const QString &path)> makeFile;
    // Start time, .trc version and BLF compression for the other formats.
    TraceFileOptions file;
};
TraceSaveResult writeCsvTrace(const QString &path, const std::deque<TraceEntry> &entries,
                              const TraceWriteOptions &options);
// Writes entries, oldest first, in any writable format, with the same guarantees.
TraceSaveResult writeTraceFile(const QString &path, TraceFormat format, const std::deque<TraceEntry> &entries,
                               const TraceWriteOptions &options);
