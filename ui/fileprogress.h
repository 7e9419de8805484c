#pragma once

#include <QObject>
#include <QPointer>
#include <QSemaphore>
#include <QString>

#include <atomic>
#include <functional>

class QProgressDialog;
class QWidget;

// Runs one piece of file work (reading or writing a trace) on a thread of its own while the
// GUI thread keeps its event loop turning, so the window repaints. When the work takes longer
// than showAfterMs, a window-modal progress dialog with Cancel shows. Until then user input
// waits, so nothing can start a second piece of work or change what the worker reads.
class FileProgress : public QObject
{
    Q_OBJECT

public:
    static constexpr int kShowAfterMs = 500;
    // Blocks handed to the GUI thread and not yet taken: the reader waits beyond this, so a
    // slow GUI never lets a file pile up in memory.
    static constexpr int kMaxQueuedBlocks = 4;
    static constexpr int kProgressSteps = 1000;

    FileProgress(QWidget *parent, const QString &title, const QString &label);
    ~FileProgress() override;

    void setShowAfterMs(int ms) { showAfterMs = ms; }

    // Runs work on a worker thread and returns once it has finished and every function it
    // posted has run.
    void run(const std::function<void()> &work);

    // Worker thread: how far the work is.
    void setProgress(qint64 done, qint64 total);
    // Any thread: true once the user pressed Cancel.
    bool isCancelled() const { return cancelled.load(std::memory_order_relaxed); }
    // Worker thread: runs fn on the GUI thread, waiting while kMaxQueuedBlocks are queued.
    // False, without running fn, once cancelled.
    bool post(std::function<void()> fn);

    // The dialog, for tests; shown only after showAfterMs.
    QProgressDialog *dialog() const;

private:
    void showProgress();

    QPointer<QProgressDialog> progress;
    int showAfterMs = kShowAfterMs;
    std::atomic<bool> cancelled{false};
    std::atomic<qint64> permille{0};
    QSemaphore queueRoom{kMaxQueuedBlocks};
};
