#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <cstdint>

class CanMessage;
struct FilterKey;

// One rule of the display filter: an inclusive identifier range, the bus it applies to (or
// every bus) and three groups of acceptance flags (identifier format, direction, protocol).
struct FilterRule
{
    // The bus value of a rule for every bus.
    static constexpr int kAllBuses = -1;

    bool enabled = true;
    uint32_t idFrom = 0x000;
    uint32_t idTo = 0x7FF;
    bool std = true;
    bool ext = true;
    bool rx = true;
    bool tx = true;
    bool can = true;
    bool canFd = true;
    QString name;
    // The one bus whose frames the rule accepts, numbered from 0 as CanMessage::bus(), or
    // kAllBuses.
    int bus = kAllBuses;

    bool accepts(const FilterKey &key) const;
    // Enabled, yet no frame can ever pass: a downward range or a group with both boxes off.
    bool canNeverMatch() const;

    bool operator==(const FilterRule &) const = default;
};

// The facts about one frame that matching needs.
struct FilterKey
{
    uint32_t id = 0;
    bool extended = false;
    bool transmitted = false;
    bool fd = false;
    bool remote = false;
    bool error = false;
    quint8 bus = 0;

    static FilterKey fromMessage(const CanMessage &msg);
};

// The display filter: ordered rules plus the switch that keeps error frames visible.
struct FilterSet
{
    QList<FilterRule> rules;
    bool showErrors = true;

    bool matches(const FilterKey &key) const;
    bool hasEnabledRule() const;

    // A new rule with the table's defaults, named after its position ("Rule 3").
    FilterRule newRule() const;

    bool operator==(const FilterSet &) const = default;
};

Q_DECLARE_METATYPE(FilterSet)

// Reading an identifier typed into the filter editor: trimmed, an optional "0x"/"0X" prefix,
// then hexadecimal digits only ("100" means 0x100), at most 0x1FFFFFFF.
enum class FilterIdError {
    None,
    Empty,
    NotHexadecimal,
    AboveLargest,
};
FilterIdError parseFilterId(const QString &text, uint32_t &value);

// How the editor shows an identifier: "0X7FF" (3 digits below 2048, else 8), upper-cased.
QString filterIdText(uint32_t id);
