/*
 * Backend is one shared hub, reached through instance(), that holds the CAN driver list, the
 * measurement clock, the DBC database with its path and last load error, the display filter and
 * the bus names. Every log line goes through logMessage. startMeasurement records a wall-clock
 * start and a monotonic base, and timestamps are that start plus the monotonic time elapsed since
 * the base, so later readings do not jump when the wall clock is adjusted. loadDbc reads a file
 * into a fresh database, then adoptDbc either moves it in or keeps the database in use and records
 * why. Signals tell the views about each change.
 */
#include "backend.h"

#include "candriver.h"
#include "caninterface.h"
#include "canmessage.h"

#include <QDebug>
#include <QFileInfo>

#include <chrono>

namespace {

qint64 systemWallClockMs()
{
    return QDateTime::currentDateTime().toMSecsSinceEpoch();
}

qint64 steadyClockNs()
{
    // The steady clock does not run backwards, so differences against timerBaseNs are unaffected
    // by wall-clock adjustments.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

Backend *Backend::instance()
{
    // Created on first use and never deleted while the program runs.
    static Backend *const hub = new Backend;
    return hub;
}

// Both clocks start as the system ones; measurementStartUs stays 0 until a measurement starts, so
// timestamps before then count only from construction.
Backend::Backend(QObject *parent)
    : QObject(parent), wallClockMs(systemWallClockMs), monotonicNs(steadyClockNs),
      db(std::make_unique<DbcDatabase>())
{
    // Registering these types lets them travel through queued connections, which log lines raised
    // on other threads need.
    qRegisterMetaType<log_level_t>("log_level_t");
    qRegisterMetaType<FilterSet>("FilterSet");
    CanMessage::registerMetaType();
    timerBaseNs = monotonicNs();
}

Backend::~Backend()
{
    // A measurement still running gets its endMeasurement, so listeners see every begin matched by
    // an end.
    if (measurementRunning) {
        measurementRunning = false;
        Q_EMIT endMeasurement();
    }
}

void Backend::setClockSources(WallClockMs wall, MonotonicNs monotonic)
{
    wallClockMs = wall;
    monotonicNs = monotonic;
    // The base is read again from the new source, since a base taken from the old one would make
    // elapsed time meaningless.
    timerBaseNs = monotonicNs();
}

void Backend::addCanDriver(CanDriver *driver)
{
    // The index is the driver's position in driverList at the moment it is added.
    driver->setIndex(int(driverList.size()));
    driverList.append(driver);
}

void Backend::updateInterfaceList()
{
    for (CanDriver *driver : std::as_const(driverList))
        driver->rescan();
}

QList<quint16> Backend::getInterfaceIdList() const
{
    QList<quint16> ids;
    // Ids are concatenated in driver order; duplicates are not removed.
    for (const CanDriver *driver : driverList)
        ids += driver->interfaceIds();
    return ids;
}

CanInterface *Backend::getInterfaceById(quint16 id) const
{
    // The first driver that knows the id answers; nullptr when none does.
    for (const CanDriver *driver : driverList) {
        if (CanInterface *iface = driver->interfaceById(id))
            return iface;
    }
    return nullptr;
}

quint64 Backend::getUsecsAtMeasurementStart() const
{
    return measurementStartUs.load(std::memory_order_acquire);
}

quint64 Backend::getUsecsSinceMeasurementStart() const
{
    // A negative difference, such as after switching to a source that reads lower, gives 0.
    // Integer division truncates: 2,500,999 ns gives 2500 µs.
    const qint64 elapsedNs = monotonicNs() - timerBaseNs.load(std::memory_order_acquire);
    return elapsedNs > 0 ? quint64(elapsedNs) / 1000 : 0;
}

quint64 Backend::currentTimestampUs() const
{
    // The start and the base are loaded separately. Example: a stored start of 5,000,000 µs with
    // 2,500 µs elapsed gives 5,002,500.
    return getUsecsAtMeasurementStart() + getUsecsSinceMeasurementStart();
}

bool Backend::startMeasurement()
{
    // A second start is refused so the start time is not moved during a measurement.
    if (measurementRunning)
        return false;
    // Both are stored with release, matching the acquire loads made by the clock readers on other
    // threads.
    measurementStartUs.store(quint64(wallClockMs()) * 1000, std::memory_order_release);
    timerBaseNs.store(monotonicNs(), std::memory_order_release);
    measurementRunning = true;
    Q_EMIT beginMeasurement();
    return true;
}

bool Backend::stopMeasurement()
{
    if (!measurementRunning)
        return false;
    // Only the flag is cleared; the clock keeps counting from the last base.
    measurementRunning = false;
    Q_EMIT endMeasurement();
    return true;
}

bool Backend::loadDbc(const QString &path)
{
    // Reading into a fresh database means a failed read never touches the one in use.
    DbcDatabase fresh;
    const bool ok = fresh.load(path);
    return adoptDbc(path, std::move(fresh), ok);
}

bool Backend::adoptDbc(const QString &path, DbcDatabase &&loaded, bool readOk)
{
    const QString name = QFileInfo(path).fileName();
    const QDateTime now = QDateTime::currentDateTime();
    if (readOk) {
        *db = std::move(loaded);
        dbcFilePath = path;
        const auto messages = db->messages().size();
        const auto unread = db->unreadLines().size();
        // Example: 120 messages with 3 unread lines logs a warning instead of the info line.
        if (unread != 0) {
            logMessage(now, log_level_warning,
                       tr("DBC: loaded %1 — %2 messages, but %3 line(s) could not be read and "
                          "were skipped")
                           .arg(name, QString::number(messages), QString::number(unread)));
        } else {
            logMessage(now, log_level_info,
                       tr("DBC: loaded %1 — %2 messages").arg(name, QString::number(messages)));
        }
        logUnattachedComments(name);
        // How the file was read where it could mean two things (an identifier defined twice).
        for (const QString &warning : db->warnings())
            logMessage(now, log_level_warning, tr("DBC: %1 — %2").arg(name, warning));
        dbcError.clear();
        Q_EMIT dbcChanged();
        return true;
    }
    // The database in use stays loaded, and with it its path: the views keep decoding with it.
    dbcError = loaded.errorString().isEmpty() ? tr("no messages found in %1").arg(name)
                                               : loaded.errorString();
    logMessage(now, log_level_error, tr("DBC: %1").arg(dbcError));
    // dbcChanged is not emitted because the database did not change.
    Q_EMIT dbcLoadFailed(dbcError);
    return false;
}

// A comment naming a message or signal the file does not define is not worth an unread line,
// but is not dropped without a word either.
void Backend::logUnattachedComments(const QString &fileName)
{
    const auto count = db->unattachedComments().size();
    if (count == 0)
        return;
    logMessage(QDateTime::currentDateTime(), log_level_info,
               tr("DBC: %1 — %2 comment(s) name a message or signal that is not defined, or end "
                  "without their closing quote; they were not kept")
                   .arg(fileName, QString::number(count)));
}

void Backend::unloadDbc()
{
    // The database is reset in place, so the object behind database() stays the same.
    db->reset();
    dbcFilePath.clear();
    dbcError.clear();
    Q_EMIT dbcChanged();
}

QString Backend::messageName(quint32 id, bool extended) const
{
    const DbcMessage *msg = db->findMessage(id, extended);
    // Returns an empty string for an unknown id; 0x100 standard and 0x100 extended are looked up
    // separately.
    return msg ? msg->name : QString();
}

void Backend::setDisplayFilter(const FilterSet &newFilter)
{
    // Emitted even when the filter is equal, unlike setBusNames.
    filter = newFilter;
    Q_EMIT displayFilterChanged();
}

void Backend::setBusNames(const BusNames &newNames)
{
    if (newNames == names)
        return;
    names = newNames;
    Q_EMIT busNamesChanged();
}

const char *Backend::levelText(log_level_t level)
{
    switch (level) {
    case log_level_debug:
        return "DEBUG";
    case log_level_info:
        return "INFO";
    case log_level_warning:
        return "WARNING";
    case log_level_error:
        return "ERROR";
    }
    // Reached for values outside the enum, such as a cast integer.
    return "?";
}

void Backend::logMessage(const QDateTime &dt, log_level_t level, const QString &msg)
{
    qDebug() << "[" << levelText(level) << "]" << msg;
    Q_EMIT onLogMessage(dt, level, msg);
}

// The slot does nothing and ignores the index.
void Backend::onMessageEnqueued(int)
{
}
