/*
 * Maps a skipped DBC line to a short translated reason by its leading keyword, and builds a
 * capped, truncated listing of skipped lines with their reasons.
 */
#include "dbcunreadreason.h"

#include <QCoreApplication>

QString dbcUnreadReason(QStringView line)
{
    const auto tr = [](const char *text) {
        return QCoreApplication::translate("DbcUnread", text);
    };
    // The keyword the line starts with, whatever white space follows it.
    qsizetype end = 0;
    // The scan stops at the first character that is not an ASCII letter, digit or underscore, so
    // "VAL_TABLE_ x" yields "VAL_TABLE_", which is then compared whole rather than by prefix.
    while (end < line.size() && line[end].unicode() < 0x80
           && (line[end].isLetterOrNumber() || line[end] == u'_'))
        ++end;
    const QStringView keyword = line.first(end);
    if (keyword == u"BO_")
        return tr("message not read: identifier, name, length or sender malformed; its signals "
                  "are skipped too");
    if (keyword == u"SG_")
        return tr("signal not read: malformed, or its message could not be read");
    if (keyword == u"VAL_TABLE_")
        return tr("value table not read: malformed or out-of-range values");
    if (keyword == u"VAL_")
        return tr("value names not read: unknown message, signal or value table, or malformed "
                  "values");
    if (keyword == u"SIG_VALTYPE_")
        return tr("value type not read: unknown message or signal, an unknown type, or a length "
                  "other than 32 bits (float) or 64 bits (double); the signal stays an integer");
    if (keyword == u"SG_MUL_VAL_")
        return tr("multiplexing not read: unknown message, signal or multiplexor, or malformed "
                  "ranges");
    return tr("not a statement this reader knows");
}

QString dbcUnreadSummary(const QStringList &lines, int limit, int maxChars)
{
    QStringList out;
    for (qsizetype i = 0; i < lines.size() && i < limit; ++i) {
        QString line = lines.at(i);
        // A line longer than maxChars keeps maxChars − 1 characters plus an ellipsis, so with 80
        // it becomes 79 characters and "…".
        if (line.size() > maxChars)
            line = line.left(maxChars - 1) + QChar(0x2026);
        // The reason is taken from the full line, so truncation cannot cut its keyword.
        out << QStringLiteral("%1\n    \u2192 %2").arg(line, dbcUnreadReason(lines.at(i)));
    }
    if (lines.size() > limit) {
        out << QCoreApplication::translate("DbcUnread", "\u2026 and %1 more")
                   .arg(lines.size() - limit);
    }
    return out.join(QLatin1Char('\n'));
}
