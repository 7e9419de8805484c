#pragma once

#include <QHash>
#include <QString>

// What the frame views call each bus: a short name the user gave it ("PT", "Chassis"), else its
// number counted from 1. Buses are numbered from 0 as on CanMessage::bus(); no bus has a name
// until one is set.
class BusNames
{
public:
    // The text shown for the bus: its name, or "1" for bus 0, "2" for bus 1 and so on.
    QString text(quint8 bus) const;
    // The name set for the bus; empty when it has none.
    QString name(quint8 bus) const { return names.value(bus); }
    // Sets the bus's name, trimmed; an empty name gives the bus its number back.
    void setName(quint8 bus, const QString &name);
    bool isEmpty() const { return names.isEmpty(); }

    // A bus's number as the views show it, counted from 1.
    static QString numberText(quint8 bus) { return QString::number(int(bus) + 1); }

    bool operator==(const BusNames &) const = default;

private:
    QHash<quint8, QString> names;
};
