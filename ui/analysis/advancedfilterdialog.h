#pragma once

#include "filterset.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QLabel;
class QSpinBox;
class QTableWidget;

// Editor of the display filter: a table of rules, applied to the Backend through filterApplied.
class AdvancedFilterDialog : public QDialog
{
    Q_OBJECT

public:
    enum Column {
        ColEnable,
        ColName,
        ColIdFrom,
        ColIdTo,
        ColStd,
        ColExt,
        ColRx,
        ColTx,
        ColCan,
        ColCanFd,
        // Shown after ID To: the bus the rule applies to ("All" or its number from 1).
        ColBus,
        ColumnCount,
    };

    explicit AdvancedFilterDialog(QWidget *parent = nullptr);

    // Replaces the working set, ticks the error-frame box from it and refills the table.
    void setFilter(const FilterSet &filter);
    const FilterSet &workingFilter() const { return working; }

    // Shows identifier errors; a warning box titled "Display Filter" unless replaced (tests).
    void setErrorReporter(std::function<void(const QString &)> reporter);

    QTableWidget *table() const { return ruleTable; }
    QLabel *warningLabel() const { return warning; }
    QCheckBox *showErrorsBox() const { return showErrors; }
    // The check box in one cell of a flag column (or Enable); null when there is none.
    QCheckBox *checkBoxAt(int row, int column) const;
    // The bus choice of a rule's row: 0 reads "All", n the bus numbered n from 1. Null when
    // there is none.
    QSpinBox *busBoxAt(int row) const;

    // The warning for enabled rules that can never match; empty when there are none.
    static QString neverMatchText(const FilterSet &filter);

Q_SIGNALS:
    void filterApplied(FilterSet filter);

private Q_SLOTS:
    void addRule();
    void removeRule();
    void clearRules();
    void applyFilter();
    void acceptAndApply();

private:
    void populateTable();
    bool readTable();
    void refreshWarning();
    void onCheckBoxToggled();
    QWidget *centredCheckBox(bool checked);
    QSpinBox *busBox(int bus);

    FilterSet working;
    bool populating = false;
    QTableWidget *ruleTable;
    QLabel *warning;
    QCheckBox *showErrors;
    std::function<void(const QString &)> reportError;
};
