#pragma once

#include <QSpinBox>

// The editor's length: 0 to 8 bytes for a classic frame; for a CAN FD frame only the lengths
// one can have (0 to 8, 12, 16, 20, 24, 32, 48, 64). The arrows step from one to the next, a
// typed length between two becomes the next larger one, and so does a value set from code.
class FrameLengthSpinBox : public QSpinBox
{
    Q_OBJECT

public:
    explicit FrameLengthSpinBox(QWidget *parent = nullptr);

    // Switching to classic clamps the value to 8.
    void setFd(bool fd);
    bool isFd() const { return fdLengths; }

    void stepBy(int steps) override;

protected:
    QValidator::State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;

private:
    bool fdLengths = false;
};
