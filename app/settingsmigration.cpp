/*
 * Copies every key stored under the previous application and organisation name into the current
 * per-user store, but only while the current store holds no keys at all. It returns how many keys
 * were copied, and 0 when nothing was copied.
 */
#include "settingsmigration.h"

#include <QDebug>
#include <QSettings>

namespace {
const QString kPreviousName = QStringLiteral("QUINTARO");
}

int migrateSettings()
{
    QSettings current;
    if (!current.allKeys().isEmpty())
        return 0;

    const QSettings previous(current.format(), QSettings::UserScope, kPreviousName, kPreviousName);
    const QStringList keys = previous.allKeys();
    for (const QString &key : keys)
        current.setValue(key, previous.value(key));
    // With no keys copied, the store is neither synced nor logged.
    if (keys.isEmpty())
        return 0;

    current.sync();
    // A failed write is only logged, and the count returned still includes the keys that were set.
    if (current.status() != QSettings::NoError)
        qWarning() << "[settings] could not write the carried-over values:" << current.status();
    qDebug() << "[settings] carried" << keys.size() << "value(s) over from the previous application name";
    return int(keys.size());
}
