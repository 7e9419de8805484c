/*
 * Gives each bus its display text and stores trimmed names; an empty name removes the entry, so
 * text falls back to the number.
 */
#include "busnames.h"

QString BusNames::text(quint8 bus) const
{
    const auto it = names.constFind(bus);
    return it == names.cend() ? numberText(bus) : *it;
}

void BusNames::setName(quint8 bus, const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        names.remove(bus);
    else
        names.insert(bus, trimmed);
}
