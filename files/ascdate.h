#pragma once

#include <QByteArray>
#include <QStringView>

// The date of a Vector ASC header ("Tue Nov 14 10:13:20.123 pm 2023", also 24-hour and German
// month names), local time, to microseconds since the epoch. False when it does not parse.
bool parseAscDate(QStringView text, quint64 &us);
// The same in English with milliseconds (Vector tools reject more digits), local time.
QByteArray ascDateText(quint64 us);
