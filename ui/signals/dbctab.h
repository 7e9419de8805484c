#pragma once

#include <QWidget>

#include <cstdint>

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

    explicit DbcTab(QWidget *parent = nullptr);

    // What happens after the file dialog: the Backend loads the file.
    void loadFile(const QString &path);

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
};
