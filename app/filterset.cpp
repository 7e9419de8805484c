#include "filterset.h"

#include "canmessage.h"

#include <algorithm>

bool FilterRule::accepts(const FilterKey &key) const
{
    if (key.id < idFrom || key.id > idTo)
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
    return FilterKey{msg.id(), msg.isExtended(), !msg.isRx(), msg.isFd(), msg.isRemote(),
                     msg.isErrorFrame()};
}

bool FilterSet::matches(const FilterKey &key) const
{
    if (key.error && showErrors)
        return true;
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
    rule.name = QStringLiteral("Rule %1").arg(rules.size() + 1);
    return rule;
}
