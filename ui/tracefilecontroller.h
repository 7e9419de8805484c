#pragma once

#include "traceformat.h"
#include "tracestore.h"

#include <QCoreApplication>
#include <QString>

#include <deque>
#include <functional>
#include <memory>

class QSaveFile;
class QWidget;

// Saves the trace to a CSV file and loads trace files, with a progress dialog when the work
// takes a while. The file is read or written on a worker thread while the event loop keeps
// turning; the controller takes no second piece of work meanwhile. It holds no trace of its
// own: a save reads the store it is given, a load returns a new store for the caller to take.
class TraceFileController
{
    Q_DECLARE_TR_FUNCTIONS(TraceFileController)

public:
    // What a save or load ended with, as told to the user. A cancelled or refused piece of
    // work has no text.
    struct Outcome
    {
        bool ok = false;
        bool warning = false;
        QString title;
        QString text;
    };

    // A load's outcome and, when it succeeded, the frames read.
    struct Loaded
    {
        Outcome outcome;
        TraceStore store;
        QString fileName;
        // Frames in the file; more than the store holds when the oldest were left out.
        qint64 fileFrames = 0;
        // The file's start as wall-clock microseconds since the epoch; 0 when it does not say.
        quint64 startUs = 0;
    };

    using NameLookup = std::function<QString(quint32 id, bool extended)>;
    using SaveFileFactory = std::function<std::unique_ptr<QSaveFile>(const QString &path)>;

    // The progress dialog is a child of dialogParent.
    explicit TraceFileController(QWidget *dialogParent);

    // How long a load or save runs before its progress dialog shows.
    void setProgressDelayMs(int ms) { progressDelayMs = ms; }
    // Makes the file a save writes to, called on the saving thread.
    void setSaveFileFactory(SaveFileFactory factory) { saveFileFactory = std::move(factory); }

    // A load or save is running.
    bool isBusy() const { return busy; }

    // Writes the store's frames to path. While the store records, the writer gets a copy.
    // names runs on the GUI thread, once per identifier, before the writing starts.
    // format: any writable one; startUs: the wall-clock start of the frames' time axis, which
    // ASC, BLF and .trc headers and candump and pcapng times carry.
    Outcome save(const QString &path, const TraceStore &store, const NameLookup &names,
                 TraceFormat format = TraceFormat::Csv, quint64 startUs = 0);
    // Reads path into a new store. displayFilterOn adds the notice that rows are hidden.
    Loaded load(const QString &path, bool displayFilterOn);

    // The file-dialog filters of the two actions.
    static QString saveFileFilter();
    static QString openFileFilter();

private:
    QWidget *dialogParent;
    SaveFileFactory saveFileFactory;
    int progressDelayMs;
    bool busy = false;
};
