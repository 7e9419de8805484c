#pragma once

#include <QList>
#include <QString>

#include <optional>

// One row of the transmit list as the list files see it: the cell texts of the row (a cell
// the row does not have is empty) and the two flags the identifier cell carries.
struct TransmitListRecord
{
    std::optional<QString> idText;
    std::optional<QString> typeText;
    std::optional<QString> lengthText;
    std::optional<QString> dataText;
    std::optional<QString> cycleText;
    bool extended = false;
    bool brs = false;

    bool operator==(const TransmitListRecord &) const = default;
};

using TransmitListRecords = QList<TransmitListRecord>;
