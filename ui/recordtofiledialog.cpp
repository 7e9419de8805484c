#include "recordtofiledialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace {

constexpr qint64 kMiB = qint64(1) << 20;

} // namespace

RecordToFileDialog::RecordToFileDialog(const RecordingSettings &initial, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Record to File"));
    folder = new QLineEdit(initial.folder, this);
    auto *browse = new QPushButton(tr("Browse..."), this);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString chosen
            = QFileDialog::getExistingDirectory(this, tr("Record into Folder"), folder->text());
        if (!chosen.isEmpty())
            folder->setText(chosen);
    });
    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(folder, 1);
    folderRow->addWidget(browse);

    name = new QLineEdit(initial.baseName, this);
    name->setToolTip(tr("Each file is named after this, the start time and its part number, "
                        "for example drive_2026-12-16_14-03-22_part003.blf"));
    format = new QComboBox(this);
    for (const TraceFormatInfo &info : traceFormats()) {
        if (info.writable)
            format->addItem(info.name, int(info.format));
    }
    format->setCurrentIndex(qMax(0, format->findData(int(initial.format))));

    splitMiB = new QSpinBox(this);
    splitMiB->setRange(0, 1 << 20);
    splitMiB->setSuffix(tr(" MiB"));
    splitMiB->setSpecialValueText(tr("no split by size"));
    splitMiB->setValue(int(initial.splitBytes / kMiB));
    splitMinutes = new QSpinBox(this);
    splitMinutes->setRange(0, 24 * 60);
    splitMinutes->setSuffix(tr(" min"));
    splitMinutes->setSpecialValueText(tr("no split by time"));
    splitMinutes->setValue(int(initial.splitSeconds / 60));
    ring = new QSpinBox(this);
    ring->setRange(0, 100000);
    ring->setSpecialValueText(tr("keep every file"));
    ring->setToolTip(tr("Keep only the newest files, deleting the oldest"));
    ring->setValue(initial.ringFiles);

    auto *form = new QFormLayout;
    form->addRow(tr("Folder:"), folderRow);
    form->addRow(tr("Name:"), name);
    form->addRow(tr("Format:"), format);
    form->addRow(tr("New file every:"), splitMiB);
    form->addRow(tr("or every:"), splitMinutes);
    form->addRow(tr("Keep:"), ring);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("Record"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

RecordingSettings RecordToFileDialog::settings() const
{
    RecordingSettings s;
    s.folder = folder->text().trimmed();
    s.baseName = name->text().trimmed();
    s.format = TraceFormat(format->currentData().toInt());
    s.splitBytes = qint64(splitMiB->value()) * kMiB;
    s.splitSeconds = qint64(splitMinutes->value()) * 60;
    s.ringFiles = ring->value();
    return s;
}
