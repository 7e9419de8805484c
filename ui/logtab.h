#pragma once

#include "backend.h"

#include <QDateTime>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

// The "Log" tab: the newest 5000 log lines of the program, filtered by level for display and
// saved as CSV.
class LogTab : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kCapacity = 5000;

    explicit LogTab(QWidget *parent = nullptr);

    QTableWidget *table() const { return logTable; }
    QComboBox *levelList() const { return levels; }
    QLabel *countLabel() const { return count; }
    int shownCount() const { return shown; }

    // Writes every kept row, hidden ones included, as CSV. Returns false with a reason when the
    // file cannot be written completely.
    bool saveCsv(const QString &path, QString *error = nullptr) const;
    // A CSV field: quoted, with doubled quotes, when it holds a comma, a quote or a line break.
    static QString csvField(const QString &text);

public Q_SLOTS:
    void appendMessage(const QDateTime &dt, log_level_t level, const QString &msg);
    void clear();

private Q_SLOTS:
    void onSaveClicked();
    void onFilterChanged();

private:
    bool applyLevelFilter(int row);
    void updateCountLabel();

    QTableWidget *logTable;
    QComboBox *levels;
    QPushButton *clearButton;
    QPushButton *saveButton;
    QLabel *count;
    QCheckBox *autoScroll;
    int capacity = kCapacity;
    int shown = 0;
};
