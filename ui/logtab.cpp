/*
 * Shows log messages in a three-column table capped at capacity rows, dropping the oldest when
 * full. Each row keeps its numeric level in a custom item role; applyLevelFilter hides rows below
 * the level chosen in the combo box and counts the visible ones in shown, which updateCountLabel
 * reports with the row count. saveCsv writes every row, hidden or not, with each field passed
 * through csvField, and onSaveClicked wraps it in a file dialog and message boxes.
 */
#include "logtab.h"

#include "theme.h"

#include "columnwidth.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTextStream>
#include <QVBoxLayout>

namespace {

constexpr int kTimeWidth = 150;
constexpr int kLevelWidth = 80;
constexpr int kRowHeight = 18;
// Holds the numeric level beside the displayed name, so filtering compares numbers rather than
// text.
constexpr int kLevelRole = Qt::UserRole + 1;
// Index into the combo items added in the constructor; reordering those items changes which one
// this selects.
constexpr int kDefaultLevelIndex = 1; // "Warnings and above"

enum Column { ColTime, ColLevel, ColMessage };

QString timeText(const QDateTime &dt)
{
    return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// Levels with no case return an invalid QColor, which appendMessage checks before setting any
// foreground.
QColor levelColour(int level)
{
    switch (level) {
    case log_level_debug:
        return QColor(QStringLiteral("#757575"));
    case log_level_info:
        return QColor(QStringLiteral("#2E7D32"));
    case log_level_warning:
        return QColor(QStringLiteral("#EF6C00"));
    case log_level_error:
        return QColor(QStringLiteral("#C62828"));
    default:
        return {};
    }
}

} // namespace

LogTab::LogTab(QWidget *parent)
    : QWidget(parent), logTable(new QTableWidget(this)), levels(new QComboBox(this)),
      clearButton(new QPushButton(tr("Clear"), this)),
      saveButton(new QPushButton(tr("Save CSV..."), this)), count(new QLabel(this)),
      autoScroll(new QCheckBox(tr("Auto-scroll"), this))
{
    // Each item's data is its threshold: applyLevelFilter keeps a row whose level value is at
    // least the current item's data.
    levels->addItem(tr("Errors only"), int(log_level_error));
    levels->addItem(tr("Warnings and above"), int(log_level_warning));
    levels->addItem(tr("Info and above"), int(log_level_info));
    levels->addItem(tr("Everything"), int(log_level_debug));
    levels->setCurrentIndex(kDefaultLevelIndex);
    saveButton->setStyleSheet(buttonStyle(ButtonBlue));
    autoScroll->setChecked(true);

    logTable->setColumnCount(3);
    logTable->setHorizontalHeaderLabels({tr("Time"), tr("Level"), tr("Message")});
    // The date and the time of day with its milliseconds, never cut short.
    logTable->setColumnWidth(ColTime,
                             qMax(kTimeWidth, textColumnWidth(logTable, timeText(QDateTime(
                                                                  QDate(2000, 12, 28),
                                                                  QTime(23, 59, 58, 888))))));
    logTable->setColumnWidth(ColLevel, kLevelWidth);
    // The message column takes whatever width the time and level columns leave.
    logTable->horizontalHeader()->setStretchLastSection(true);
    logTable->verticalHeader()->setDefaultSectionSize(kRowHeight);
    logTable->verticalHeader()->setVisible(false);
    logTable->setAlternatingRowColors(true);
    logTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    logTable->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto *bar = new QHBoxLayout;
    bar->addWidget(new QLabel(tr("Show:"), this));
    bar->addWidget(levels);
    bar->addWidget(clearButton);
    bar->addWidget(saveButton);
    bar->addWidget(autoScroll);
    bar->addStretch();
    bar->addWidget(count);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(logTable, 1);

    connect(levels, &QComboBox::currentIndexChanged, this, &LogTab::onFilterChanged);
    connect(clearButton, &QPushButton::clicked, this, &LogTab::clear);
    connect(saveButton, &QPushButton::clicked, this, &LogTab::onSaveClicked);
    updateCountLabel();
}

void LogTab::appendMessage(const QDateTime &dt, log_level_t level, const QString &msg)
{
    // At capacity the oldest row goes first; shown drops only if that row was visible, so shown
    // keeps equal to the number of visible rows.
    if (logTable->rowCount() >= capacity) {
        if (!logTable->isRowHidden(0))
            --shown;
        logTable->removeRow(0);
    }
    const int row = logTable->rowCount();
    logTable->insertRow(row);
    const QColor colour = levelColour(level);

    logTable->setItem(row, ColTime, new QTableWidgetItem(timeText(dt)));
    auto *levelItem = new QTableWidgetItem(QString::fromLatin1(Backend::levelText(level)));
    levelItem->setData(kLevelRole, int(level));
    auto *messageItem = new QTableWidgetItem(msg);
    // The tooltip carries the whole message when the stretched column cuts it short.
    messageItem->setToolTip(msg);
    if (colour.isValid()) {
        levelItem->setForeground(colour);
        messageItem->setForeground(colour);
    }
    logTable->setItem(row, ColLevel, levelItem);
    logTable->setItem(row, ColMessage, messageItem);

    // applyLevelFilter also adds to shown for a visible row, so the count label updated below is
    // already right.
    const bool visible = applyLevelFilter(row);
    // A hidden new row does not scroll the view, so filtered-out messages leave the user's
    // position alone.
    if (autoScroll->isChecked() && visible)
        logTable->scrollToBottom();
    updateCountLabel();
}

bool LogTab::applyLevelFilter(int row)
{
    const QTableWidgetItem *levelItem = logTable->item(row, ColLevel);
    // A row without a level item is filtered as if it held log_level_error.
    const int level = levelItem ? levelItem->data(kLevelRole).toInt() : int(log_level_error);
    // Example: with "Warnings and above" current the threshold is log_level_warning, so a row
    // holding that value or a higher one stays visible.
    const bool visible = level >= levels->currentData().toInt();
    logTable->setRowHidden(row, !visible);
    if (visible)
        ++shown;
    return visible;
}

void LogTab::clear()
{
    // Dropping every row deletes their items too; shown goes to zero to match the empty table.
    logTable->setRowCount(0);
    shown = 0;
    updateCountLabel();
}

void LogTab::onFilterChanged()
{
    // Recounted from zero because applyLevelFilter only ever adds to shown.
    shown = 0;
    for (int row = 0; row < logTable->rowCount(); ++row)
        applyLevelFilter(row);
    updateCountLabel();
}

void LogTab::updateCountLabel()
{
    count->setText(tr("Entries: %1 / %2  (showing %3)")
                       .arg(QString::number(logTable->rowCount()), QString::number(capacity),
                            QString::number(shown)));
}

QString LogTab::csvField(const QString &text)
{
    // A field with none of these four characters is written unchanged.
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"'))
        && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    // Example: a,"b" becomes "a,""b""" once quotes are doubled and the whole is wrapped in quotes.
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool LogTab::saveCsv(const QString &path, QString *error) const
{
    QFile file(path);
    // Text mode converts each \n written below to the platform's line ending.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        if (error)
            *error = tr("Cannot open file:\n%1").arg(path);
        return false;
    }
    QTextStream out(&file);
    out << "Time,Level,Message\n";
    for (int row = 0; row < logTable->rowCount(); ++row) {
        QStringList cells;
        for (int col = ColTime; col <= ColMessage; ++col) {
            const QTableWidgetItem *item = logTable->item(row, col);
            // A missing item writes an empty field, so every line keeps three fields.
            cells << csvField(item ? item->text() : QString());
        }
        out << cells.join(QLatin1Char(',')) << '\n';
    }
    // The stream is flushed first so a failed write shows in its status and the file's error
    // before close.
    out.flush();
    if (out.status() != QTextStream::Ok || !file.flush() || file.error() != QFileDevice::NoError) {
        if (error)
            *error = tr("Cannot write file:\n%1").arg(path);
        return false;
    }
    file.close();
    return true;
}

void LogTab::onSaveClicked()
{
    // An empty log stops here, before the file dialog opens.
    if (logTable->rowCount() == 0) {
        QMessageBox::information(this, tr("Save Log"), tr("Log is empty."));
        return;
    }
    // The quoted parts are literal, so the proposed name is log_, then the current date and time
    // in digits, then .csv.
    const QString proposed =
        QDateTime::currentDateTime().toString(QStringLiteral("'log_'yyyyMMdd_HHmmss'.csv'"));
    const QString path = QFileDialog::getSaveFileName(this, tr("Save Log as CSV"), proposed,
                                                      tr("CSV Files (*.csv);;All Files (*)"));
    // An empty path means the user cancelled the dialog.
    if (path.isEmpty())
        return;
    QString error;
    if (!saveCsv(path, &error)) {
        QMessageBox::warning(this, tr("Save Log"), error);
        return;
    }
    QMessageBox::information(this, tr("Save Log"),
                             tr("Saved %1 entries to:\n%2")
                                 .arg(QString::number(logTable->rowCount()), path));
}
