#pragma once

#include "dbcmessage.h"

#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

class QRegularExpressionMatch;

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

// An SG_MUL_VAL_ line: the multiplexor and raw-value ranges under which a signal is carried.
struct MultiplexRanges
{
    quint32 id = 0;           // 29 bits
    bool extended = false;
    QString signalName;
    QString multiplexorName;
    QList<MuxRange> ranges;   // inclusive
    QString line;             // for the unread list if the signal or multiplexor is missing
};

// A SIG_VALTYPE_ line; applied after the last line, when the signal's length is known.
struct ValueTypeDecl
{
    quint32 id = 0;           // 29 bits
    bool extended = false;
    QString signalName;
    SignalValueType type = SignalValueType::Integer;
    QString line;
};

// A System{Message,Signal,Node}LongSymbol attribute value.
struct LongName
{
    QString node;             // set for a node; then id and signalName are unused
    quint32 id = 0;           // 29 bits
    bool extended = false;
    QString signalName;       // empty for a message
    QString longName;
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
    // CM_ BO_ and CM_ SG_ statements whose message or signal is not in the database, or that
    // end without their closing quote; as written, lines joined by line feeds. Not unread lines.
    const QStringList &unattachedComments() const { return unattached; }
    // Things the file says that the reader resolved one way though it could mean another, one
    // line each: today a message identifier defined more than once (the last definition wins).
    const QStringList &warnings() const { return warningList; }
    const QString &errorString() const { return errorText; }
    const QString &version() const { return versionText; }

private:
    class StringEndFinder;

    void parseText(QStringView text);
    bool parseLine(QStringView line, QStringView keyword);
    bool parseMessage(QStringView line);
    bool parseSignal(QStringView line);
    bool parseValueTable(QStringView line);
    bool parseValueDescription(QStringView line);
    bool parseValueType(QStringView line);
    bool parseMultiplexRanges(QStringView line);
    void resolvePendingReferences();
    // A CM_ statement starting at line, which may run over several lines of text; returns where
    // the line after it starts (next when it ends on its first line).
    qsizetype parseComment(QStringView text, QStringView line, qsizetype next,
                           StringEndFinder &stringEnds);
    // Stores the text with its message or signal; false when that is not in the database.
    bool attachComment(const QRegularExpressionMatch &header, QString comment);
    void parseAttributeDefault(QStringView line);
    void parseAttributeValue(QStringView line);
    void resolveValueTypes();
    void resolveMultiplexRanges();
    void resolveCycleTimes();
    void resolveLongNames();
    // The message with this key as findMessage finds it: with duplicates, the later one, which
    // every statement naming the identifier attaches to.
    DbcMessage *messageFor(quint32 id, bool extended);
    // messageFor the BO_ number written in digits; null when it does not fit in 32 bits.
    DbcMessage *messageNumbered(QStringView digits);

    static quint64 messageKey(quint32 id, bool extended)
    {
        return (quint64(extended ? 1 : 0) << 32) | id;
    }

    QHash<QString, ValueDescriptions> valueTables;
    QList<ValueTableRef> pendingRefs;
    QHash<quint64, qsizetype> messageIndex;
    QList<DbcMessage> messageList;
    QStringList unread;
    QStringList unattached;
    QStringList warningList;
    QSet<quint64> duplicateKeys;   // identifiers already warned about
    QString errorText;
    QString versionText;
    qsizetype currentMessage = -1;
    // Read while loading, applied after the last line.
    std::optional<double> cycleTimeDefault;
    QHash<quint64, double> declaredCycleTimes;   // message key -> BA_ value
    QList<MultiplexRanges> multiplexRanges;
    QList<ValueTypeDecl> valueTypes;
    QList<LongName> longNames;
};
