#pragma once

#include "busnames.h"
#include "dbcdatabase.h"
#include "filterset.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class CanDriver;
class CanInterface;
class SetupDialog;

enum log_level_t {
    log_level_debug = 0,
    log_level_info = 1,
    log_level_warning = 2,
    log_level_error = 3,
};

Q_DECLARE_METATYPE(log_level_t)

// The process-wide hub: driver list and interface lookups, the measurement clock, the DBC
// database, the display filter, the names of buses and the single entry for user-visible log
// lines.
// Lives on the main thread; the clock queries and logMessage may be called from any thread.
class Backend : public QObject
{
    Q_OBJECT

public:
    // The clock sources: wall-clock milliseconds since the epoch and a monotonic nanosecond
    // counter. Replaceable for tests; set them before any other thread reads the clock.
    using WallClockMs = qint64 (*)();
    using MonotonicNs = qint64 (*)();

    static Backend *instance();

    explicit Backend(QObject *parent = nullptr);
    ~Backend() override;

    void setClockSources(WallClockMs wall, MonotonicNs monotonic);

    void addCanDriver(CanDriver *driver);
    void updateInterfaceList();
    QList<quint16> getInterfaceIdList() const;
    CanInterface *getInterfaceById(quint16 id) const;
    const QList<CanDriver *> &drivers() const { return driverList; }

    // Any thread.
    quint64 getUsecsAtMeasurementStart() const;
    // Any thread.
    quint64 getUsecsSinceMeasurementStart() const;
    // The program clock: measurement start plus the monotonic time elapsed since. Any thread.
    quint64 currentTimestampUs() const;
    bool isMeasurementRunning() const { return measurementRunning; }
    bool startMeasurement();
    bool stopMeasurement();

    bool loadDbc(const QString &path);
    // The second half of loadDbc for a file read elsewhere (off this thread): readOk and
    // loaded are what DbcDatabase::load gave on a fresh database. Takes it in, or keeps the
    // database in use when the read failed; logs and signals as loadDbc does.
    bool adoptDbc(const QString &path, DbcDatabase &&loaded, bool readOk);
    void unloadDbc();
    DbcDatabase &database() { return *db; }
    const DbcDatabase &database() const { return *db; }
    QString dbcPath() const { return dbcFilePath; }
    // Why the last load attempt was refused; empty after a successful load or an unload.
    QString dbcLoadError() const { return dbcError; }
    bool hasDatabase() const { return !db->messages().isEmpty(); }
    QString messageName(quint32 id, bool extended) const;

    const FilterSet &displayFilter() const { return filter; }
    void setDisplayFilter(const FilterSet &newFilter);

    // What the frame views call each bus (its number from 1 unless named).
    const BusNames &busNames() const { return names; }
    // Replaces the names; emits busNamesChanged when they differ.
    void setBusNames(const BusNames &newNames);

    // Any thread: writes "[LEVEL] msg" to the debug output and emits onLogMessage.
    void logMessage(const QDateTime &dt, log_level_t level, const QString &msg);
    // "DEBUG", "INFO", "WARNING", "ERROR"; "?" for any other value.
    static const char *levelText(log_level_t level);

Q_SIGNALS:
    void dbcChanged();
    // A file was refused; the database in use did not change.
    void dbcLoadFailed(QString reason);
    void displayFilterChanged();
    void busNamesChanged();
    void beginMeasurement();
    void endMeasurement();
    void onSetupChanged();
    void onClearTraceRequested();
    void onLogMessage(QDateTime dt, log_level_t level, QString msg);
    void onSetupDialogCreated(SetupDialog &dlg);

public Q_SLOTS:
    void onMessageEnqueued(int idx);

private:
    void logUnattachedComments(const QString &fileName);

    bool measurementRunning = false;
    // Written by startMeasurement on the main thread, read by the receive and cyclic-sender
    // threads; atomics keep those reads defined without a lock.
    std::atomic<quint64> measurementStartUs{0};
    std::atomic<qint64> timerBaseNs{0};
    WallClockMs wallClockMs;
    MonotonicNs monotonicNs;
    QList<CanDriver *> driverList;
    std::unique_ptr<DbcDatabase> db;
    QString dbcFilePath;
    QString dbcError;
    FilterSet filter;
    BusNames names;
};
