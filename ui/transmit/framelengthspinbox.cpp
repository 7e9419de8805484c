#include "framelengthspinbox.h"

#include "transmitrowreader.h"

FrameLengthSpinBox::FrameLengthSpinBox(QWidget *parent)
    : QSpinBox(parent)
{
    setRange(0, TransmitRowReader::kClassicMaxLength);
    // A value set from code (or kept from before FD was ticked) that no CAN FD frame has
    // becomes the next one it can have.
    connect(this, &QSpinBox::valueChanged, this, [this](int length) {
        if (fdLengths && !TransmitRowReader::isFdLength(length))
            setValue(TransmitRowReader::fdLengthAtLeast(length));
    });
}

void FrameLengthSpinBox::setFd(bool fd)
{
    fdLengths = fd;
    setMaximum(fd ? TransmitRowReader::kFdMaxLength : TransmitRowReader::kClassicMaxLength);
}

void FrameLengthSpinBox::stepBy(int steps)
{
    if (!fdLengths) {
        QSpinBox::stepBy(steps);
        return;
    }
    setValue(TransmitRowReader::fdLengthStep(value(), steps));
    selectAll();
}

QValidator::State FrameLengthSpinBox::validate(QString &input, int &pos) const
{
    const QValidator::State state = QSpinBox::validate(input, pos);
    if (!fdLengths || state != QValidator::Acceptable)
        return state;
    // "1" on the way to "16" is fine; "13" is not a length, but may still become one by
    // fixup when the field is left.
    return TransmitRowReader::isFdLength(valueFromText(input)) ? QValidator::Acceptable
                                                               : QValidator::Intermediate;
}

void FrameLengthSpinBox::fixup(QString &input) const
{
    QSpinBox::fixup(input);
    bool ok = false;
    const int length = input.toInt(&ok);
    if (fdLengths && ok && !TransmitRowReader::isFdLength(length))
        input = QString::number(TransmitRowReader::fdLengthAtLeast(length));
}
