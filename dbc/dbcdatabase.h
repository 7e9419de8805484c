#pragma once

#include "dbcmessage.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// A VAL_ line that names a value table instead of listing pairs; resolved after the last line
// so the table may be declared further down the file.
struct ValueTableRef
{
    quint32 id = 0;           // 29 bits
    bool extended = false;
    QString signalName;
    QString tableName;
    QString line;             // the whole line, for the unread list if it stays unresolved
};

// The one DBC message database: messages, signals, value tables and value descriptions read
// from a DBC file. Main thread only; pointers into it stay valid until the next load or reset.
class DbcDatabase
{
public:
    // Replaces the content with the file's. False when the file cannot be opened (errorString
    // set) or when it holds no readable message (errorString empty); the content in use is
    // then kept as it was.
    bool load(const QString &path);
    void reset();

    const QList<DbcMessage> &messages() const { return messageList; }
    // The message with this identifier and format; with duplicates, the later one.
    const DbcMessage *findMessage(quint32 id, bool extended) const;
    // The signal of that name (case-sensitive) in findMessage's message; null when either is
    // missing.
    const DbcSignal *findSignal(quint32 id, bool extended, const QString &signalName) const;
    const QStringList &unreadLines() const { return unread; }
    const QString &errorString() const { return errorText; }
    const QString &version() const { return versionText; }

private:
    void parseText(QStringView text);
    bool parseLine(QStringView line);
    bool parseMessage(QStringView line);
    bool parseSignal(QStringView line);
    bool parseValueTable(QStringView line);
    bool parseValueDescription(QStringView line);
    void resolvePendingReferences();
    // First message in file order with this key (VAL_ lines attach to the earlier duplicate).
    DbcMessage *firstMessage(quint32 id, bool extended);

    static quint64 messageKey(quint32 id, bool extended)
    {
        return (quint64(extended ? 1 : 0) << 32) | id;
    }

    QHash<QString, ValueDescriptions> valueTables;
    QList<ValueTableRef> pendingRefs;
    QHash<quint64, qsizetype> messageIndex;
    QHash<quint64, qsizetype> firstIndex;   // like messageIndex, but keeps the earliest duplicate
    QList<DbcMessage> messageList;
    QStringList unread;
    QString errorText;
    QString versionText;
    qsizetype currentMessage = -1;
};
