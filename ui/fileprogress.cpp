/*
 * Runs a function on a thread of its own while the GUI thread turns a local event loop, at first
 * without user input and, past the show delay, with a window-modal progress dialog. The worker
 * writes progress into an atomic permille that a timer copies to the dialog, and hands GUI work to
 * post(), where a semaphore limits how many calls wait in the queue. Cancel only sets an atomic
 * flag, which the worker sees through isCancelled() or a false return from post().
 */
#include "fileprogress.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

// Period at which the dialog's value is copied from permille while it is visible.
constexpr int kRefreshMs = 50;
// How often a worker waiting for queue room looks at the Cancel flag.
constexpr int kCancelPollMs = 20;

} // namespace

FileProgress::FileProgress(QWidget *parent, const QString &title, const QString &label)
    : QObject(nullptr), progress(new QProgressDialog(label, tr("Cancel"), 0, kProgressSteps, parent))
{
    progress->setWindowTitle(title);
    progress->setWindowModality(Qt::WindowModal);
    progress->setAutoClose(false);
    // Neither closes nor resets on reaching the maximum, so the dialog stays until run() hides it.
    progress->setAutoReset(false);
    // Shown by run() at its own time, never by the dialog's timer.
    progress->setMinimumDuration(std::numeric_limits<int>::max());
    progress->hide();
    connect(progress, &QProgressDialog::canceled, this,
            [this] { cancelled.store(true, std::memory_order_relaxed); });
}

FileProgress::~FileProgress()
{
    delete progress;
}

QProgressDialog *FileProgress::dialog() const
{
    return progress.data();
}

void FileProgress::run(const std::function<void()> &work)
{
    QEventLoop loop;
    QThread *worker = QThread::create(work);
    bool finished = false;
    // Queued behind every function the worker posted, so those have all run when it arrives.
    connect(worker, &QThread::finished, &loop, [&] {
        finished = true;
        loop.quit();
    }, Qt::QueuedConnection);
    QTimer refresh;
    refresh.setInterval(kRefreshMs);
    connect(&refresh, &QTimer::timeout, this, [this] {
        if (progress && progress->isVisible())
            progress->setValue(int(permille.load(std::memory_order_relaxed)));
    });
    QTimer showTimer;
    showTimer.setSingleShot(true);
    connect(&showTimer, &QTimer::timeout, &loop, &QEventLoop::quit);

    worker->start();
    refresh.start();
    showTimer.start(qMax(0, showAfterMs));
    // First phase: user input is held back until either the worker finishes or showTimer quits the
    // loop.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Example: with the 500 ms default, work of 200 ms ends here and no dialog ever shows; longer
    // work shows the dialog and turns the loop again, this time taking input so Cancel can be
    // pressed.
    if (!finished) {
        showProgress();
        loop.exec();
    }
    // Joins the thread, which has ended or is about to: finished has already been delivered.
    worker->wait();
    delete worker;
    if (progress)
        progress->hide();
}

void FileProgress::showProgress()
{
    if (!progress)
        return;
    progress->setValue(int(permille.load(std::memory_order_relaxed)));
    progress->show();
}

void FileProgress::setProgress(qint64 done, qint64 total)
{
    // A total of zero or less leaves the value as it was. Example: 3 of 8 gives 3 × 1000 / 8 =
    // 375, and clamp keeps a done beyond total at 1000.
    if (total > 0)
        permille.store(std::clamp<qint64>(done * kProgressSteps / total, 0, kProgressSteps),
                       std::memory_order_relaxed);
}

bool FileProgress::post(std::function<void()> fn)
{
    // Blocks while kMaxQueuedBlocks calls are pending, waking every kCancelPollMs so a Cancel
    // during the wait gives up without queuing.
    while (!queueRoom.tryAcquire(1, kCancelPollMs)) {
        if (isCancelled())
            return false;
    }
    if (isCancelled()) {
        // Room taken but not used is handed back, so the count of free slots stays equal to
        // kMaxQueuedBlocks minus the pending calls.
        queueRoom.release();
        return false;
    }
    QMetaObject::invokeMethod(this, [this, fn = std::move(fn)] {
        // Released before fn runs, so the worker may queue the next block while the GUI thread is
        // still busy with this one.
        queueRoom.release();
        fn();
    }, Qt::QueuedConnection);
    return true;
}
