/*
 * Matches frames against the display filter. FilterKey::fromMessage() takes the needed facts from
 * a CanMessage, and FilterRule::accepts() tests them in turn against one rule's range, bus and
 * flag groups. FilterSet::matches() passes a frame when any enabled rule accepts it.
 * parseFilterId() and filterIdText() read and write identifiers in the editor's hexadecimal form.
 */
#include "filterset.h"

#include "canmessage.h"

#include <algorithm>

bool FilterRule::accepts(const FilterKey &key) const
{
    // The range is inclusive at both ends; with idTo below idFrom, no identifier passes.
    if (key.id < idFrom || key.id > idTo)
        return false;
    if (bus != kAllBuses && bus != int(key.bus))
        return false;
    if (!(key.extended ? ext : std))
        return false;
    if (!(key.transmitted ? tx : rx))
        return false;
    // A remote frame carries no payload, so it is judged as classic CAN even with FD set.
    if (key.remote)
        return can;
    return key.fd ? canFd : can;
}

bool FilterRule::canNeverMatch() const
{
    return enabled && (idTo < idFrom || !(std || ext) || !(rx || tx) || !(can || canFd));
}

FilterKey FilterKey::fromMessage(const CanMessage &msg)
{
    // transmitted is the negation of isRx(), so any frame that is not received counts as sent.
    return FilterKey{msg.id(),     msg.isExtended(),   !msg.isRx(), msg.isFd(),
                     msg.isRemote(), msg.isErrorFrame(), msg.bus()};
}

bool FilterSet::matches(const FilterKey &key) const
{
    // While showErrors is set, error frames bypass the rules; otherwise they are judged like any
    // other frame.
    if (key.error && showErrors)
        return true;
    // A set with no enabled rule filters nothing, so disabling every rule shows all frames.
    if (!hasEnabledRule())
        return true;
    return std::any_of(rules.cbegin(), rules.cend(),
                       [&](const FilterRule &rule) { return rule.enabled && rule.accepts(key); });
}

bool FilterSet::hasEnabledRule() const
{
    return std::any_of(rules.cbegin(), rules.cend(),
                       [](const FilterRule &rule) { return rule.enabled; });
}

FilterRule FilterSet::newRule() const
{
    FilterRule rule;
    // The name counts the existing rules: with two rules, the next one is "Rule 3".
    rule.name = QStringLiteral("Rule %1").arg(rules.size() + 1);
    return rule;
}

FilterIdError parseFilterId(const QString &text, uint32_t &value)
{
    QStringView digits = QStringView(text).trimmed();
    if (digits.startsWith(u"0x", Qt::CaseInsensitive))
        digits = digits.mid(2);
    if (digits.isEmpty())
        return FilterIdError::Empty;
    quint64 parsed = 0;
    for (const QChar c : digits) {
        // isDigit() also accepts digits outside ASCII, so the check against '9' keeps only 0 to 9.
        const int nibble = c.isDigit() && c.unicode() <= '9' ? c.unicode() - '0'
                           : (c.unicode() >= 'a' && c.unicode() <= 'f') ? c.unicode() - 'a' + 10
                           : (c.unicode() >= 'A' && c.unicode() <= 'F') ? c.unicode() - 'A' + 10
                                                                         : -1;
        if (nibble < 0)
            return FilterIdError::NotHexadecimal;
        // Saturate: every longer number is above the limit anyway.
        parsed = parsed > 0xFFFFFFFFull ? parsed : (parsed << 4) | quint64(nibble);
    }
    // Input 20000000 parses to one above kIdMask29 and gives AboveLargest; value is written only
    // on success.
    if (parsed > CanMessage::kIdMask29)
        return FilterIdError::AboveLargest;
    value = uint32_t(parsed);
    return FilterIdError::None;
}

QString filterIdText(uint32_t id)
{
    // The width is 3 below 2048 and 8 otherwise, and toUpper() also capitalizes the x: 0x7ff gives
    // "0X7FF", while 2048 gives "0X00000800".
    return QStringLiteral("0x%1").arg(id, id < 2048 ? 3 : 8, 16, QLatin1Char('0')).toUpper();
}
