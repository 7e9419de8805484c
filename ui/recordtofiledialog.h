#pragma once

#include "diskrecorder.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QSpinBox;

// Asks where and how a recording to disk goes: folder, base name, format, how it is split, and
// the frames that start and stop it.
class RecordToFileDialog : public QDialog
{
    Q_OBJECT

public:
    explicit RecordToFileDialog(const RecordingSettings &initial, QWidget *parent = nullptr);

    // The widgets of one trigger condition.
    struct ConditionFields
    {
        QCheckBox *on = nullptr;
        QLineEdit *id = nullptr;
        QCheckBox *extended = nullptr;
        QLineEdit *data = nullptr;
        QLineEdit *mask = nullptr;
        QLineEdit *signal = nullptr;
        QComboBox *comparison = nullptr;
        QLineEdit *value = nullptr;
    };

    RecordingSettings settings() const;
    // What keeps the entries from being used, for the user; empty when they can be.
    QString problem() const;

    QLineEdit *folderEdit() const { return folder; }
    QLineEdit *nameEdit() const { return name; }
    QComboBox *formatBox() const { return format; }
    QSpinBox *splitMiBSpin() const { return splitMiB; }
    QSpinBox *splitMinutesSpin() const { return splitMinutes; }
    QSpinBox *ringSpin() const { return ring; }
    const ConditionFields &startFields() const { return startOn; }
    const ConditionFields &stopFields() const { return stopOn; }
    QDoubleSpinBox *preTriggerSpin() const { return preTrigger; }
    QDoubleSpinBox *postTriggerSpin() const { return postTrigger; }
    QLabel *problemLabel() const { return problemText; }

private:
    void onAccept();
    ConditionFields addCondition(QGridLayout *grid, int row, const QString &title,
                                 const FrameCondition &initial);
    // The condition the fields describe; empty problem when they do.
    static FrameCondition conditionOf(const ConditionFields &fields, QString *problem);

    QLineEdit *folder;
    QLineEdit *name;
    QComboBox *format;
    QSpinBox *splitMiB;
    QSpinBox *splitMinutes;
    QSpinBox *ring;
    ConditionFields startOn;
    ConditionFields stopOn;
    QDoubleSpinBox *preTrigger;
    QDoubleSpinBox *postTrigger;
    QLabel *problemText;
};
