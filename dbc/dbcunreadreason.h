#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// Why the reader skipped a line of a DBC file, in a few words, from the statement it starts
// with; the database keeps the skipped lines themselves.
QString dbcUnreadReason(QStringView line);

// The first `limit` skipped lines, each shortened to `maxChars` characters and followed by its
// reason, one per line, and a closing "… and N more" when lines were left out.
QString dbcUnreadSummary(const QStringList &lines, int limit = 10, int maxChars = 80);
