/*
 * Shows the Backend's message database as a sortable, filterable tree with one row per message and
 * one child row per signal, and lets the user load and unload it. Every change reported by the
 * Backend rebuilds the whole tree from the Backend's database. Column 0 of each row carries
 * identifier, extended flag and, on signal rows, signal name as item data, which the sorting and
 * the watch and plot buttons read back. A load runs the reader on a thread of its own while a
 * nested event loop keeps the window alive. It shows a Cancel dialog only after a delay, and
 * finally hands the read database to the Backend on the GUI thread.
 */
#include "dbctab.h"

#include "backend.h"
#include "canmessage.h"
#include "messagemultiplexing.h"
#include "signaltooltip.h"
#include "dbcunreadreason.h"
#include "elidedlabel.h"
#include "theme.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QEventLoop>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>
#include <iterator>
#include <memory>

namespace {

// The order matches the header labels; kColumnWidths covers every column but Cycle, the last,
// which the header stretches.
enum Column {
    ColId = 0, ColName, ColFormat, ColLength, ColScaling, ColRange, ColNodes, ColCycle, ColumnCount
};

constexpr int kLoadMinWidth = 110;
constexpr int kFilterMaxWidth = 260;
constexpr int kFilterMinWidth = 160;
constexpr int kRowSpacing = 12;
constexpr int kColumnWidths[] = {110, 220, 140, 95, 130, 160, 160};
constexpr int kSignificantDigits = 10;
// The Unicode minus sign, used for negative offsets in the scaling text.
const QChar kMinusSign(0x2212);

// Message rows sort by identifier number in the CAN-ID column, so 0X7FF comes before 0X800 and
// standard and extended identifiers interleave by value; the Cycle column sorts by its number,
// other columns by text.
class MessageItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;

    bool operator<(const QTreeWidgetItem &other) const override
    {
        // An item outside any tree sorts by column 0.
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        // Cycle compares the number stored by addAnnotations. Rows without one, signal rows among
        // them, read as 0.
        if (column == ColCycle)
            return data(ColCycle, Qt::UserRole).toDouble()
                   < other.data(ColCycle, Qt::UserRole).toDouble();
        if (column != ColId)
            return text(column) < other.text(column);
        // Compares the identifier number in kIdRole, not the hex text, so lengths and letter case
        // of the text play no part.
        return data(ColId, DbcTab::kIdRole).toUInt() < other.data(ColId, DbcTab::kIdRole).toUInt();
    }
};

QString general(double value)
{
    // Up to ten significant digits, switching to exponent form for very large or small values: 0.1
    // gives 0.1, 1e-12 gives 1e-12.
    return QString::number(value, 'g', kSignificantDigits);
}

QString scalingText(const DbcSignal &sig)
{
    QString text = QStringLiteral("× %1").arg(general(sig.factor));
    // The offset appears only when it is non-zero. Factor 0.5 with offset -40 gives × 0.5 − 40;
    // with offset 0 it gives × 0.5.
    if (sig.offset != 0.0 || std::isnan(sig.offset)) {
        const QChar sign = sig.offset < 0 ? kMinusSign : QLatin1Char('+');
        text += QStringLiteral(" %1 %2").arg(sign).arg(general(std::fabs(sig.offset)));
    }
    return text;
}

QString rangeText(const DbcSignal &sig)
{
    QString text;
    // A range of 0 to 0 counts as no range. Min 0, max 250, unit km/h gives 0 … 250 km/h; 0, 0 and
    // unit V gives just V.
    if (sig.minimum != 0.0 || sig.maximum != 0.0)
        text = QStringLiteral("%1 … %2").arg(general(sig.minimum), general(sig.maximum));
    if (!sig.unit.isEmpty())
        text += text.isEmpty() ? sig.unit : QLatin1Char(' ') + sig.unit;
    return text;
}

// The rule that chooses the frames of a multiplexed signal, by its direct multiplexor: the
// plain "selector = N" of simple multiplexing, else the multiplexor's name and values.
QString multiplexNote(const MessageMultiplexing &mux, qsizetype pos, const DbcSignal &sig)
{
    QString note;
    if (sig.isMultiplexed()) {
        const QList<MessageMultiplexing::Condition> conditions = mux.conditionsOf(pos);
        // Falls back to the signal's own selector value when the multiplexing has no condition for
        // this position or the signal names no multiplexor.
        if (conditions.isEmpty() || sig.multiplexorName.isEmpty()) {
            note = DbcTab::tr("  — only when selector = %1").arg(sig.muxValue);
        } else {
            // The last condition is the one about the signal's direct multiplexor, the one this
            // note describes.
            const MessageMultiplexing::Condition &direct = conditions.last();
            note = DbcTab::tr("  — only when %1 is %2")
                       .arg(direct.multiplexor.name,
                            MessageMultiplexing::rangesText(direct.ranges));
        }
    }
    // A plain multiplexor replaces any note; a multiplexor that is itself multiplexed keeps its
    // condition and adds to it.
    if (sig.muxRole == MuxRole::Multiplexor)
        note = DbcTab::tr("  — selects which signals below apply");
    else if (sig.muxRole == MuxRole::MultiplexedMultiplexor)
        note += DbcTab::tr("; selects signals below");
    return note;
}

QString formatText(const DbcSignal &sig)
{
    QString type;
    switch (sig.valueType) {
    case SignalValueType::Float32:
        type = DbcTab::tr("IEEE float");
        break;
    case SignalValueType::Float64:
        type = DbcTab::tr("IEEE double");
        break;
    case SignalValueType::Integer:
        type = sig.isSigned ? DbcTab::tr("signed") : DbcTab::tr("unsigned");
        break;
    }
    // Byte order first, then value type, as in Intel, unsigned.
    return QStringLiteral("%1, %2").arg(sig.motorola ? DbcTab::tr("Motorola") : DbcTab::tr("Intel"),
                                        type);
}

// Vector__XXX is the DBC's name for "no node".
QString nodesText(const QStringList &nodes)
{
    // Drops every Vector__XXX entry, so a list holding only that gives an empty string.
    QStringList named;
    for (const QString &node : nodes) {
        if (node != QLatin1String("Vector__XXX"))
            named << node;
    }
    return named.join(QStringLiteral(", "));
}

// What a reading thread hands back; the GUI thread reads it only after the thread finished.
struct DbcRead
{
    // Filled and flagged by the reader on its thread; ok is what the reader returned.
    DbcDatabase database;
    bool ok = false;
};

} // namespace

// The default reader fills the database with DbcDatabase::load; setReader can replace it.
DbcTab::DbcTab(QWidget *parent)
    : QWidget(parent),
      treeWidget(new QTreeWidget(this)),
      loadBtn(new QPushButton(tr("Load DBC..."), this)),
      unloadBtn(new QPushButton(tr("Unload"), this)),
      watchBtn(new QPushButton(tr("Watch signal"), this)),
      plotBtn(new QPushButton(tr("Plot signal"), this)),
      filter(new QLineEdit(this)),
      summary(new ElidedLabel(this)),
      reader([](const QString &path, DbcDatabase &into) { return into.load(path); })
{
    auto *layout = new QVBoxLayout(this);
    auto *tools = new QHBoxLayout;
    loadBtn->setStyleSheet(buttonStyle(ButtonGreen));
    loadBtn->setMinimumWidth(kLoadMinWidth);
    watchBtn->setToolTip(tr("Show the selected signal's live value on the Signals tab"));
    watchBtn->setEnabled(false);
    plotBtn->setToolTip(tr("Draw the selected signal against time on the Plot tab"));
    plotBtn->setEnabled(false);
    filter->setPlaceholderText(tr("Filter by message or signal name…"));
    filter->setClearButtonEnabled(true);
    filter->setMaximumWidth(kFilterMaxWidth);
    // The summary beside it is shortened before the filter gets too narrow to type in.
    filter->setMinimumWidth(kFilterMinWidth);
    tools->addWidget(loadBtn);
    tools->addWidget(unloadBtn);
    tools->addWidget(watchBtn);
    tools->addWidget(plotBtn);
    tools->addSpacing(kRowSpacing);
    tools->addWidget(filter);
    tools->addSpacing(kRowSpacing);
    tools->addWidget(summary, 1);
    layout->addLayout(tools);

    treeWidget->setColumnCount(ColumnCount);
    treeWidget->setHeaderLabels({tr("CAN-ID"), tr("Name"), tr("Format"), tr("Length / Bits"),
                                 tr("Signals / Scaling"), tr("Range"), tr("Sender / Receivers"),
                                 tr("Cycle")});
    treeWidget->setAlternatingRowColors(true);
    treeWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    treeWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    treeWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    treeWidget->setSortingEnabled(true);
    treeWidget->sortByColumn(ColId, Qt::AscendingOrder);
    treeWidget->setUniformRowHeights(true);
    treeWidget->header()->setStretchLastSection(true);
    // Sets widths for the columns listed in kColumnWidths; the stretched last column takes the
    // rest.
    for (int c = 0; c < int(std::size(kColumnWidths)); ++c)
        treeWidget->setColumnWidth(c, kColumnWidths[c]);
    layout->addWidget(treeWidget, 1);

    connect(loadBtn, &QPushButton::clicked, this, &DbcTab::onLoadClicked);
    connect(unloadBtn, &QPushButton::clicked, this, &DbcTab::onClearClicked);
    connect(watchBtn, &QPushButton::clicked, this, &DbcTab::onWatchClicked);
    connect(plotBtn, &QPushButton::clicked, this, &DbcTab::onPlotClicked);
    connect(filter, &QLineEdit::textChanged, this, &DbcTab::onFilterChanged);
    connect(treeWidget, &QTreeWidget::itemSelectionChanged, this, &DbcTab::onSelectionChanged);
    // A double-click does what Watch signal does, for the row just selected.
    connect(treeWidget, &QTreeWidget::itemDoubleClicked, this, &DbcTab::onWatchClicked);
    connect(Backend::instance(), &Backend::dbcChanged, this, &DbcTab::refresh);
    // A refused file changes nothing but the summary: the tree keeps its expansion and selection.
    connect(Backend::instance(), &Backend::dbcLoadFailed, this, [this] { updateSummary(); });
    // Fills the tree and summary from whatever database the Backend already holds.
    refresh();
}

DbcTab::~DbcTab()
{
    // Reads left running by a Cancel are still children here; destroying a QThread that is still
    // running is an error in Qt, so each is waited for first.
    for (QThread *read : findChildren<QThread *>(Qt::FindDirectChildrenOnly))
        read->wait();
}

QProgressDialog *DbcTab::progressDialog() const
{
    return progress;
}

bool DbcTab::loadFile(const QString &path)
{
    // The nested event loop below lets clicks and calls through, so a second load during a read is
    // refused with false.
    if (loading)
        return false;
    loading = true;
    loadBtn->setEnabled(false);

    // Shared so the result outlives this call when a cancelled read finishes later.
    auto result = std::make_shared<DbcRead>();
    // Reading thread: fills its own database only.
    QThread *read = QThread::create(
        [result, path, fill = reader] { result->ok = fill(path, result->database); });
    read->setParent(this);
    // Each thread deletes itself once it ends, whether or not its result was taken.
    connect(read, &QThread::finished, read, &QObject::deleteLater);

    // The window keeps repainting and taking frames meanwhile; the dialog comes only for a long
    // read, and Cancel returns at once (the read cannot be stopped; its result is dropped).
    QEventLoop waiting;
    bool cancelled = false;
    bool done = false;
    // The lambdas capture locals by reference. Using waiting as context breaks these connections
    // when waiting is destroyed at return, so a read ending after a Cancel touches none of them.
    connect(read, &QThread::finished, &waiting, [&] {
        done = true;
        waiting.quit();
    });
    QTimer delay;
    delay.setSingleShot(true);
    // The dialog exists only if the timer fires before the read ends.
    connect(&delay, &QTimer::timeout, this, [&] {
        progress = new QProgressDialog(tr("Reading %1…").arg(QFileInfo(path).fileName()),
                                       tr("Cancel"), 0, 0, this);
        progress->setWindowTitle(tr("Load DBC"));
        progress->setWindowModality(Qt::WindowModal);
        // With autoReset and autoClose off, the dialog stays until deleted below.
        progress->setAutoReset(false);
        progress->setAutoClose(false);
        const auto cancel = [&] {
            cancelled = true;
            waiting.quit();
        };
        // The Cancel button, and Escape (which closes the dialog without a canceled signal).
        connect(progress, &QProgressDialog::canceled, &waiting, cancel);
        connect(progress, &QProgressDialog::rejected, &waiting, cancel);
        progress->show();
    });
    read->start();
    // Defaults to kProgressDelayMs; setProgressDelay can change it.
    delay.start(progressDelayMs);
    waiting.exec();
    // Stopped so the dialog cannot appear after the loop has ended.
    delay.stop();
    // progress is a QPointer, so this is a no-op when no dialog was made or it is already gone; it
    // also leaves progressDialog() null afterwards.
    delete progress;

    // The loop also ends when the application quits; a read still running is then dropped too.
    bool taken = false;
    // Only a read that ended without Cancel is handed over. The Backend gets the reader's ok as
    // well and may still refuse the file, which gives false.
    if (done && !cancelled)
        taken = Backend::instance()->adoptDbc(path, std::move(result->database), result->ok);
    loading = false;
    loadBtn->setEnabled(true);
    return taken;
}

void DbcTab::refresh()
{
    const Backend *backend = Backend::instance();
    // The tree is rebuilt first, so the button states and the selection check below see the new
    // rows.
    rebuildTree();
    const bool loaded = backend->hasDatabase();
    unloadBtn->setEnabled(loaded);
    filter->setEnabled(loaded);
    onSelectionChanged();
    updateSummary();
}

void DbcTab::updateSummary()
{
    const Backend *backend = Backend::instance();
    const bool loaded = backend->hasDatabase();
    QString text;
    QString tip;
    bool warn = false;
    if (!loaded) {
        text = tr("No database loaded — identifiers are shown as numbers.");
    } else {
        const DbcDatabase &db = backend->database();
        qsizetype signalCount = 0;
        for (const DbcMessage &msg : db.messages())
            signalCount += msg.signals.size();
        text = tr("%1  —  %2 messages, %3 signals")
                   .arg(QFileInfo(backend->dbcPath()).fileName())
                   .arg(db.messages().size())
                   .arg(signalCount);
        if (!db.version().isEmpty())
            text += tr("  (version %1)").arg(db.version());
        // Unread lines and warnings both go into the tooltip, separated by a blank line when both
        // are present.
        if (!db.unreadLines().isEmpty()) {
            text += tr("  —  %1 line(s) could not be read").arg(db.unreadLines().size());
            tip = dbcUnreadSummary(db.unreadLines());
            warn = true;
        }
        // Warnings tell how the file was read; they do not make it any less read.
        if (!db.warnings().isEmpty()) {
            text += tr("  —  %1 warning(s)").arg(db.warnings().size());
            const QString warnings = db.warnings().join(QLatin1Char('\n'));
            tip = tip.isEmpty() ? warnings : tip + QStringLiteral("\n\n") + warnings;
        }
    }
    // A refused file leaves the database in use; the summary says so beside it.
    const QString refused = backend->dbcLoadError();
    // Shown whether or not a database is loaded, after the rest of the text.
    if (!refused.isEmpty()) {
        text += tr("  —  not loaded: %1").arg(refused);
        warn = true;
    }
    summary->setText(text);
    summary->setToolTip(tip);
    // Red text whenever lines were unread or the last file was refused; warnings alone keep the
    // normal colour.
    summary->setStyleSheet(warn ? QStringLiteral("color: #C62828;") : QString());
}

void DbcTab::rebuildTree()
{
    // Sorting is off while rows are added, and turning it back on sorts once by the current sort
    // column.
    treeWidget->setSortingEnabled(false);
    treeWidget->clear();
    QFont italic = treeWidget->font();
    italic.setItalic(true);

    QList<QTreeWidgetItem *> rows;
    for (const DbcMessage &msg : Backend::instance()->database().messages()) {
        auto *row = new MessageItem;
        row->setText(ColId, canIdText(msg.id, msg.extended));
        // These roles are what MessageItem sorts on and what forSelectedSignals hands out.
        row->setData(ColId, kIdRole, msg.id);
        row->setData(ColId, kExtendedRole, msg.extended);
        row->setText(ColName, msg.name);
        row->setText(ColFormat, msg.extended ? tr("29-bit") : tr("11-bit"));
        row->setText(ColLength, tr("%1 bytes").arg(msg.length));
        row->setText(ColScaling, msg.signals.isEmpty() ? tr("no signals")
                                                       : tr("%1 signals").arg(msg.signals.size()));
        addAnnotations(row, msg);
        // A message row lists only its sender; signal rows list their receivers.
        row->setText(ColNodes, nodesText({msg.transmitter}));
        // Built once per message and asked once for each signal's position.
        const MessageMultiplexing mux(msg);
        for (qsizetype pos = 0; pos < msg.signals.size(); ++pos) {
            const DbcSignal &sig = msg.signals.at(pos);
            auto *child = new QTreeWidgetItem(row);
            child->setData(ColId, kIdRole, msg.id);
            child->setData(ColId, kExtendedRole, msg.extended);
            child->setData(ColId, kSignalRole, sig.name);
            child->setText(ColName, sig.name + multiplexNote(mux, pos, sig));
            child->setFont(ColName, italic);
            child->setText(ColFormat, formatText(sig));
            // Start bit and length, as 8 + 16.
            child->setText(ColLength, QStringLiteral("%1 + %2").arg(sig.startBit).arg(sig.bitLength));
            child->setText(ColScaling, scalingText(sig));
            child->setToolTip(ColName, signalToolTip(msg, sig));
            child->setText(ColNodes, nodesText(sig.receivers));
            if (sig.valueDescriptions.isEmpty()) {
                child->setText(ColRange, rangeText(sig));
            } else {
                child->setText(ColRange,
                               tr("%1 named state(s)").arg(sig.valueDescriptions.size()));
                QStringList states;
                for (auto it = sig.valueDescriptions.cbegin(); it != sig.valueDescriptions.cend();
                     ++it)
                    states << QStringLiteral("%1  %2").arg(it.key()).arg(it.value());
                child->setToolTip(ColRange, states.join(QLatin1Char('\n')));
            }
        }
        rows << row;
    }
    treeWidget->addTopLevelItems(rows);
    treeWidget->setSortingEnabled(true);
    // Applies the current filter to the new rows, so a rebuild keeps what the user filtered for.
    onFilterChanged(filter->text());
}

// What the file says about a message beyond its layout: its comment and its cycle time.
void DbcTab::addAnnotations(QTreeWidgetItem *row, const DbcMessage &msg)
{
    const QString comment = messageToolTip(msg);
    row->setToolTip(ColId, comment);
    row->setToolTip(ColName, comment);
    // The number is stored even when it is 0, so sorting by Cycle has a value for every message
    // row.
    row->setData(ColCycle, Qt::UserRole, msg.cycleTimeMs);
    // Whole milliseconds unless the file gives a fraction ("2.5 ms").
    if (msg.cycleTimeMs > 0)
        row->setText(ColCycle, tr("%1 ms").arg(QString::number(msg.cycleTimeMs, 'g', 10)));
}

void DbcTab::onFilterChanged(const QString &text)
{
    const QString needle = text.trimmed();
    for (int i = 0; i < treeWidget->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = treeWidget->topLevelItem(i);
        // An empty or blank filter shows every row and child again.
        if (needle.isEmpty()) {
            row->setHidden(false);
            for (int c = 0; c < row->childCount(); ++c)
                row->child(c)->setHidden(false);
            continue;
        }
        // Matches the message name or the CAN-ID text, without regard to case.
        const bool messageMatches = row->text(ColName).contains(needle, Qt::CaseInsensitive)
                                    || row->text(ColId).contains(needle, Qt::CaseInsensitive);
        bool childMatches = false;
        for (int c = 0; c < row->childCount(); ++c) {
            QTreeWidgetItem *child = row->child(c);
            // A signal row's name text includes its multiplex note, so the filter also matches
            // words of that note.
            const bool matches = child->text(ColName).contains(needle, Qt::CaseInsensitive);
            childMatches = childMatches || matches;
            // When the message itself matches, all its signals stay visible; otherwise only the
            // matching ones do.
            child->setHidden(!matches && !messageMatches);
        }
        row->setHidden(!messageMatches && !childMatches);
        // A message shown only for its signals is expanded so those signals are visible.
        if (!messageMatches && childMatches)
            row->setExpanded(true);
    }
}

void DbcTab::onSelectionChanged()
{
    bool signalSelected = false;
    for (const QTreeWidgetItem *item : treeWidget->selectedItems())
        signalSelected = signalSelected || item->parent() != nullptr;
    watchBtn->setEnabled(signalSelected);
    plotBtn->setEnabled(signalSelected);
}

template<typename Emit>
void DbcTab::forSelectedSignals(Emit emitter)
{
    for (const QTreeWidgetItem *item : treeWidget->selectedItems()) {
        if (!item->parent())
            continue;
        const QString name = item->data(ColId, kSignalRole).toString();
        // Rows without a signal name in kSignalRole are skipped.
        if (name.isEmpty())
            continue;
        emitter(uint32_t(item->data(ColId, kIdRole).toUInt()),
                item->data(ColId, kExtendedRole).toBool(), name);
    }
}

void DbcTab::onWatchClicked()
{
    forSelectedSignals([this](uint32_t id, bool extended, const QString &name) {
        Q_EMIT watchRequested(id, extended, name);
    });
}

void DbcTab::onPlotClicked()
{
    forSelectedSignals([this](uint32_t id, bool extended, const QString &name) {
        Q_EMIT plotRequested(id, extended, name);
    });
}

void DbcTab::onLoadClicked()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Load message database"), QString(),
                                                      tr("CAN databases (*.dbc);;All Files (*)"));
    // A cancelled file dialog gives an empty path and loads nothing.
    if (!path.isEmpty())
        loadFile(path);
}

void DbcTab::onClearClicked()
{
    // Leaves the tree as it is here; it changes through the Backend's dbcChanged signal connected
    // in the constructor.
    Backend::instance()->unloadDbc();
}
