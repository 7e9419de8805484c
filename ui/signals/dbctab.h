#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

class DbcDatabase;
class QProgressDialog;

struct DbcMessage;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The "DBC" tab: loads and unloads the message database, shows its messages and signals as a
// tree, and hands picked signals to the Signals and Plot tabs. It keeps no copy of the
// database; every rebuild reads the Backend's again.
class DbcTab : public QWidget
{
    Q_OBJECT

public:
    // Item data of column 0.
    static constexpr int kIdRole = Qt::UserRole;
    static constexpr int kExtendedRole = Qt::UserRole + 1;
    static constexpr int kSignalRole = Qt::UserRole + 2;

    // A read that lasts longer than this shows a progress dialog with Cancel.
    static constexpr int kProgressDelayMs = 500;
    // Fills a fresh database from the file, as DbcDatabase::load does. Runs on a reading thread.
    using Reader = std::function<bool(const QString &path, DbcDatabase &into)>;

    explicit DbcTab(QWidget *parent = nullptr);
    // Waits for reads still running after a Cancel.
    ~DbcTab() override;

    // What happens after the file dialog: the file is read on a thread of its own while the
    // window keeps working, and the Backend takes the result in on this thread. Returns once
    // the database was taken in (true), refused, or the user cancelled, which keeps the
    // database in use and drops the read when it ends.
    bool loadFile(const QString &path);
    // For tests: a reader of their own, and how long a read may last before the dialog shows.
    void setReader(Reader replacement) { reader = std::move(replacement); }
    void setProgressDelay(int ms) { progressDelayMs = ms; }
    // The progress dialog while one is shown, else null.
    QProgressDialog *progressDialog() const;

    QTreeWidget *tree() const { return treeWidget; }
    QPushButton *watchButton() const { return watchBtn; }
    QPushButton *plotButton() const { return plotBtn; }
    QPushButton *unloadButton() const { return unloadBtn; }
    QLineEdit *filterEdit() const { return filter; }
    QLabel *summaryLabel() const { return summary; }

Q_SIGNALS:
    void watchRequested(uint32_t canId, bool extended, QString signalName);
    void plotRequested(uint32_t canId, bool extended, QString signalName);

private Q_SLOTS:
    void onWatchClicked();
    void onPlotClicked();
    void onSelectionChanged();
    void onLoadClicked();
    void onClearClicked();
    void onFilterChanged(const QString &text);
    void refresh();

private:
    void rebuildTree();
    void addAnnotations(QTreeWidgetItem *row, const DbcMessage &msg);
    // The summary label: the database in use, unread lines, and why the last file was refused.
    void updateSummary();
    // Calls emitter for every selected signal row.
    template<typename Emit>
    void forSelectedSignals(Emit emitter);

    QTreeWidget *treeWidget;
    QPushButton *loadBtn;
    QPushButton *unloadBtn;
    QPushButton *watchBtn;
    QPushButton *plotBtn;
    QLineEdit *filter;
    QLabel *summary;
    Reader reader;
    int progressDelayMs = kProgressDelayMs;
    QPointer<QProgressDialog> progress;
    bool loading = false;
};
