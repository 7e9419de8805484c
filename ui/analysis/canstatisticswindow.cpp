/*
 * Shows the CanStatistics records as a table that is redrawn on a timer rather than once per
 * frame. Frames go straight into stats from any thread. updateDisplay walks the records under the
 * statistics lock, creates a row the first time a key is seen and keeps it in the items hash,
 * rewrites the cells and their kSortRole keys, re-sorts only when the order broke, then reapplies
 * the filter. The window sorts rows itself from those keys, driven by header clicks. The backend's
 * measurement signals clear the records and start or stop the timer, and the timer also stops
 * while the widget is hidden.
 */
#include "canstatisticswindow.h"

#include "backend.h"
#include "columnwidth.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// kSortRole holds each cell's sort key; kBusRole holds the raw bus number so that bus names can be
// rewritten later.
constexpr int kSortRole = Qt::UserRole;
constexpr int kBusRole = Qt::UserRole + 1;
// In an identifier sort key, bit 8 is the extended flag and bits 0 to 7 are the bus, so shifting
// right by 9 recovers the identifier number.
constexpr int kIdShift = 9; // below the identifier: its format bit and the bus
constexpr int kMarginPx = 8;
constexpr int kFilterMaxWidthPx = 200;
constexpr int kPreferredWidthPx = 800;
constexpr int kPreferredHeightPx = 600;
// One entry per Column value, in enum order; both arrays are indexed up to ColumnCount.
constexpr int kColumnWidths[] = { 100, 100, 100, 150, 110, 80, 60 };
constexpr Qt::Alignment kColumnAlignment[]
    = { Qt::AlignCenter, Qt::AlignRight | Qt::AlignVCenter, Qt::AlignRight | Qt::AlignVCenter,
          Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignRight | Qt::AlignVCenter, Qt::AlignCenter,
          Qt::AlignCenter };

// Rows sort by identifier number; of a standard and an extended identifier with the same
// number, the standard one comes first; then by bus.
qulonglong idSortKey(const IdStatistics &rec)
{
    // For example, standard identifier 0x1A2 on bus 1 gives (0x1A2 << 9) | 1, and the extended
    // 0x1A2 adds 256, so it sorts right after it.
    return (qulonglong(rec.id) << kIdShift) | (rec.extended ? 1u << 8 : 0u) | rec.bus;
}

// By bus, then as by identifier.
qulonglong busSortKey(const IdStatistics &rec)
{
    // Shifting the identifier key right by 8 keeps (id << 1) | extended and drops the bus bits. An
    // identifier of up to 29 bits then stays below bit 40, where the bus starts.
    return (qulonglong(rec.bus) << 40) | (idSortKey(rec) >> 8);
}

qint64 systemNowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

CanStatisticsWindow::CanStatisticsWindow(QWidget *parent, Backend *hub)
    : QWidget(parent)
    , backend(hub)
    , tree(new QTreeWidget)
    , filterEdit(new QLineEdit)
    , exportButton(new QPushButton(tr("Export CSV")))
    , clearButton(new QPushButton(tr("Clear Statistics")))
    , refreshButton(new QPushButton(tr("Refresh")))
    , refreshTimer(new QTimer(this))
    , nowMs(systemNowMs)
{
    resize(kPreferredWidthPx, kPreferredHeightPx);

    filterEdit->setPlaceholderText(tr("CAN ID in hex, e.g. 1A2 or 0x1A2"));
    filterEdit->setMaximumWidth(kFilterMaxWidthPx);
    auto *top = new QHBoxLayout;
    top->setSpacing(kMarginPx);
    top->addWidget(new QLabel(tr("Filter ID:")));
    top->addWidget(filterEdit);
    top->addStretch();
    top->addWidget(exportButton);
    top->addWidget(clearButton);
    top->addWidget(refreshButton);

    tree->setColumnCount(ColumnCount);
    tree->setHeaderLabels({ tr("CAN ID"), tr("Count"), tr("Frequency (msg/s)"),
        tr("Last Receive Time"), tr("Data Changes"), tr("Extended"), tr("Bus") });
    // This moves only the visual position of Bus to the front; the logical column numbers used
    // everywhere else stay the same.
    tree->header()->moveSection(ColBus, ColId);
    tree->setColumnHidden(ColBus, true);
    tree->setRootIsDecorated(false);
    tree->setAlternatingRowColors(true);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Qt's own sorting stays off; onHeaderClicked and sortRows order the rows by the kSortRole
    // keys instead.
    tree->setSortingEnabled(false);
    // The room left over stays on the right instead of going to the last (yes/no) column.
    tree->header()->setStretchLastSection(false);
    // This is a first fit; showEvent fits the columns again once the real fonts apply.
    fitColumns();
    QHeaderView *header = tree->header();
    header->setDefaultAlignment(Qt::AlignCenter);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(sortColumn, Qt::SortOrder(sortOrder));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMarginPx, kMarginPx, kMarginPx, kMarginPx);
    layout->setSpacing(kMarginPx);
    layout->addLayout(top);
    layout->addWidget(tree);

    refreshTimer->setInterval(kRefreshIntervalMs);
    connect(refreshTimer, &QTimer::timeout, this, &CanStatisticsWindow::updateDisplay);
    connect(refreshButton, &QPushButton::clicked, this, &CanStatisticsWindow::updateDisplay);
    connect(clearButton, &QPushButton::clicked, this, &CanStatisticsWindow::clearStatistics);
    connect(exportButton, &QPushButton::clicked, this, &CanStatisticsWindow::exportToCsv);
    connect(filterEdit, &QLineEdit::textChanged, this, &CanStatisticsWindow::applyFilter);
    connect(header, &QHeaderView::sectionClicked, this, &CanStatisticsWindow::onHeaderClicked);
    // Without a backend nothing starts the timer, so the table changes only through Refresh, and
    // bus names fall back to numbers.
    if (backend) {
        connect(backend, &Backend::beginMeasurement, this, &CanStatisticsWindow::beginMeasurement);
        connect(backend, &Backend::endMeasurement, this, &CanStatisticsWindow::endMeasurement);
        connect(
            backend, &Backend::onClearTraceRequested, this, &CanStatisticsWindow::clearStatistics);
        connect(backend, &Backend::busNamesChanged, this, &CanStatisticsWindow::onBusNamesChanged);
    }
}

void CanStatisticsWindow::setClock(WallClockMs clock)
{
    // An empty function falls back to the system clock, so nowMs is always callable.
    nowMs = clock ? std::move(clock) : WallClockMs(systemNowMs);
}

bool CanStatisticsWindow::isRefreshing() const
{
    return refreshTimer->isActive();
}

void CanStatisticsWindow::addMessage(const CanMessage &msg)
{
    stats.addMessage(msg);
}

void CanStatisticsWindow::fitColumns()
{
    // Every column at least as wide as its (bold) header, and the time as wide as a time.
    for (int col = 0; col < ColumnCount; ++col)
        setFittingColumnWidth(tree, col, kColumnWidths[col]);
    // A sample time with two-digit fields sizes the time column after the loop has set every
    // column's minimum.
    setFittingColumnWidth(tree, ColLastTime,
                          textColumnWidth(tree, CanStatistics::lastTimeText(QDateTime(
                                                    QDate(2000, 12, 28), QTime(23, 59, 58, 888)))));
}

void CanStatisticsWindow::addMessages(const QList<CanMessage> &frames)
{
    stats.addMessages(frames);
}

void CanStatisticsWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The fonts are final once the view is shown inside its window.
    if (!columnsFitted) {
        columnsFitted = true;
        fitColumns();
    }
    visible = true;
    // The timer runs only while the widget is visible and a measurement is running;
    // beginMeasurement covers the case of a measurement starting later.
    if (backend && backend->isMeasurementRunning())
        refreshTimer->start();
}

void CanStatisticsWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    visible = false;
    refreshTimer->stop();
}

void CanStatisticsWindow::beginMeasurement()
{
    // Each measurement starts from empty records and an empty table.
    clearStatistics();
    if (visible)
        refreshTimer->start();
}

void CanStatisticsWindow::endMeasurement()
{
    refreshTimer->stop();
    // One last redraw shows the counts from the frames that arrived after the final tick.
    updateDisplay();
}

void CanStatisticsWindow::clearStatistics()
{
    stats.clear();
    // The hash only points at items owned by the tree, so it is emptied together with tree->clear,
    // which deletes them.
    items.clear();
    tree->clear();
    // The Bus column hides again until a second bus shows up.
    busesSeen.reset();
    tree->setColumnHidden(ColBus, true);
}

QString CanStatisticsWindow::busText(quint8 bus) const
{
    return backend ? backend->busNames().text(bus) : BusNames::numberText(bus);
}

void CanStatisticsWindow::noteBus(quint8 bus)
{
    // 256 bits cover every quint8 bus, so test and set never go out of range.
    if (busesSeen.test(bus))
        return;
    busesSeen.set(bus);
    // The count reaches exactly 2 only once per clear, when the second distinct bus first appears.
    if (busesSeen.count() == 2)
        tree->setColumnHidden(ColBus, false);
}

void CanStatisticsWindow::onBusNamesChanged()
{
    // The bus number comes from kBusRole rather than from the displayed text, which may already be
    // a name.
    for (QTreeWidgetItem *item : std::as_const(items))
        item->setText(ColBus, busText(quint8(item->data(ColBus, kBusRole).toUInt())));
}

void CanStatisticsWindow::updateDisplay()
{
    // The clock is read once, so every row is judged against the same moment.
    const qint64 now = nowMs();
    // The statistics lock is held for the whole walk, so adding frames from other threads waits
    // until it ends. The lambda must not call back into stats.
    stats.forEachRecord([&](const IdStatistics &rec) {
        // operator[] inserts a null pointer for a new key, and the row is created through this
        // reference.
        QTreeWidgetItem *&item = items[canBusMessageKey(rec.bus, rec.id, rec.extended)];
        if (!item) {
            // New rows are appended at the end; sortRows puts them in their place below.
            item = new QTreeWidgetItem(tree);
            for (int col = 0; col < ColumnCount; ++col)
                item->setTextAlignment(col, kColumnAlignment[col]);
            item->setText(ColId, canIdText(rec.id, rec.extended));
            item->setText(ColExtended, rec.extended ? tr("Yes") : tr("No"));
            item->setData(ColId, kSortRole, QVariant::fromValue<qulonglong>(idSortKey(rec)));
            item->setData(ColExtended, kSortRole, rec.extended);
            item->setText(ColBus, busText(rec.bus));
            item->setData(ColBus, kSortRole, QVariant::fromValue<qulonglong>(busSortKey(rec)));
            item->setData(ColBus, kBusRole, rec.bus);
            noteBus(rec.bus);
        }
        const QDateTime last = rec.lastTime();
        // The same shown value feeds both the text and the sort key, so sorting by frequency
        // matches what is displayed, including quiet rows shown as 0.
        const double shown = CanStatistics::shownFrequency(rec, now);
        item->setText(ColCount, QString::number(rec.count));
        item->setText(ColFrequency, CanStatistics::frequencyText(shown));
        item->setText(ColLastTime, CanStatistics::lastTimeText(last));
        item->setText(ColChanges, QString::number(rec.dataChanges));
        item->setData(ColCount, kSortRole, QVariant::fromValue<qulonglong>(rec.count));
        item->setData(ColFrequency, kSortRole, shown);
        item->setData(ColLastTime, kSortRole, last);
        item->setData(ColChanges, kSortRole, QVariant::fromValue<qulonglong>(rec.dataChanges));
    });
    // A linear check avoids taking out and reinserting every row when new values kept the order.
    if (!rowsInOrder())
        sortRows();
    // The filter is reapplied so that rows created in this pass follow it too.
    applyFilter();
}

bool CanStatisticsWindow::keyLess(const QVariant &a, const QVariant &b, int column)
{
    switch (column) {
    case ColFrequency:
        return a.toDouble() < b.toDouble();
    case ColLastTime:
        return a.toDateTime() < b.toDateTime();
    case ColExtended:
        // false sorts before true.
        return !a.toBool() && b.toBool();
    default:
        // The count, change, identifier and bus keys are all stored as qulonglong.
        return a.toULongLong() < b.toULongLong();
    }
}

bool CanStatisticsWindow::rowLess(const QTreeWidgetItem *a, const QTreeWidgetItem *b) const
{
    const QVariant ka = a->data(sortColumn, kSortRole);
    const QVariant kb = b->data(sortColumn, kSortRole);
    // Descending order swaps the arguments rather than negating the result, so equal keys still
    // compare as not less.
    return sortOrder == 0 ? keyLess(ka, kb, sortColumn) : keyLess(kb, ka, sortColumn);
}

bool CanStatisticsWindow::rowsInOrder() const
{
    const int n = tree->topLevelItemCount();
    for (int i = 1; i < n; ++i) {
        // Only a row strictly less than the one above it breaks the order; equal neighbours are
        // allowed.
        if (rowLess(tree->topLevelItem(i), tree->topLevelItem(i - 1)))
            return false;
    }
    return true;
}

void CanStatisticsWindow::sortRows()
{
    // All rows are taken out and the sort is stable, so rows with equal keys keep their current
    // relative order.
    QList<QTreeWidgetItem *> rows = tree->invisibleRootItem()->takeChildren();
    std::stable_sort(rows.begin(), rows.end(),
        [this](const QTreeWidgetItem *a, const QTreeWidgetItem *b) { return rowLess(a, b); });
    tree->addTopLevelItems(rows);
}

void CanStatisticsWindow::onHeaderClicked(int column)
{
    if (column == sortColumn) {
        // Clicking the current column flips the direction; another column starts ascending.
        sortOrder = sortOrder == 0 ? 1 : 0;
    } else {
        sortColumn = column;
        sortOrder = 0;
    }
    tree->header()->setSortIndicator(sortColumn, Qt::SortOrder(sortOrder));
    sortRows();
}

CanStatisticsWindow::IdFilter CanStatisticsWindow::parseFilter(const QString &text)
{
    IdFilter filter;
    filter.text = text.trimmed();
    if (filter.text.isEmpty())
        return filter;
    // Hexadecimal, as every identifier on screen is written, with or without its 0x.
    QStringView digits(filter.text);
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    bool ok = false;
    // "1A2" and "0x1a2" both give Number 0x1A2. "zz", or "0x" with nothing after it, leaves ok
    // false and becomes a Text filter.
    filter.number = digits.isEmpty() ? 0 : digits.toUInt(&ok, 16);
    filter.kind = ok ? IdFilter::Number : IdFilter::Text;
    if (!ok)
        filter.number = 0;
    return filter;
}

void CanStatisticsWindow::applyFilter()
{
    const IdFilter filter = parseFilter(filterEdit->text());
    for (auto it = items.cbegin(); it != items.cend(); ++it) {
        bool show = true;
        if (filter.kind == IdFilter::Number)
            show = it.value()->data(ColId, kSortRole).toULongLong() >> kIdShift == filter.number;
        else if (filter.kind == IdFilter::Text)
            show = it.value()->text(ColId).contains(filter.text, Qt::CaseInsensitive);
        it.value()->setHidden(!show);
    }
}

bool CanStatisticsWindow::saveCsv(const QString &path, QString *error) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const bool written = stats.writeCsv(file);
    // The file is closed before its error is checked, so failures while flushing on close are
    // caught as well.
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

void CanStatisticsWindow::exportToCsv()
{
    // The suggested name carries the current local date and time down to the second.
    const QString suggested
        = QStringLiteral("can_statistics_%1.csv")
              .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss")));
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Export Statistics to CSV"), suggested, tr("CSV Files (*.csv);;All Files (*)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!saveCsv(path, &error)) {
        QMessageBox::critical(
            this, tr("Export Error"), tr("Failed to open file for writing: %1").arg(error));
        return;
    }
    QMessageBox::information(
        this, tr("Export Complete"), tr("Statistics exported successfully to:\n%1").arg(path));
}
