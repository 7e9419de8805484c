#pragma once

#include "diskrecorder.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QSpinBox;

// Asks where and how a recording to disk goes: folder, base name, format, and how it is split.
class RecordToFileDialog : public QDialog
{
    Q_OBJECT

public:
    explicit RecordToFileDialog(const RecordingSettings &initial, QWidget *parent = nullptr);

    RecordingSettings settings() const;

    QLineEdit *folderEdit() const { return folder; }
    QLineEdit *nameEdit() const { return name; }
    QComboBox *formatBox() const { return format; }
    QSpinBox *splitMiBSpin() const { return splitMiB; }
    QSpinBox *splitMinutesSpin() const { return splitMinutes; }
    QSpinBox *ringSpin() const { return ring; }

private:
    QLineEdit *folder;
    QLineEdit *name;
    QComboBox *format;
    QSpinBox *splitMiB;
    QSpinBox *splitMinutes;
    QSpinBox *ring;
};
