#pragma once

#include <QGroupBox>

class CanInterface;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

// The "Device Control" strip of the main window: the channel, its bit rates, sample points and
// modes, and Connect / Disconnect. It only holds and explains the controls; the main window
// reads them and runs the connection.
class DeviceControlPanel : public QGroupBox
{
    Q_OBJECT

public:
    explicit DeviceControlPanel(QWidget *parent = nullptr);

    // Enabling, ticks and tooltips from the connection state and what the target can do;
    // target is the open channel when connected, else the selected one (may be null).
    void applyState(bool connected, const CanInterface *target);

    uint32_t bitrate() const;
    uint32_t samplePoint() const;
    uint32_t dataBitrate() const;
    uint32_t dataSamplePoint() const;

    QComboBox *deviceList() const { return devices; }
    QPushButton *refreshButton() const { return refresh; }
    QComboBox *bitrateList() const { return bitrates; }
    QComboBox *samplePointList() const { return samplePoints; }
    QCheckBox *fdBox() const { return fd; }
    QComboBox *dataBitrateList() const { return dataBitrates; }
    QLabel *dataSamplePointLabel() const { return dataSpLabel; }
    QComboBox *dataSamplePointList() const { return dataSamplePoints; }
    QCheckBox *listenOnlyBox() const { return listenOnly; }
    QCheckBox *oneShotBox() const { return oneShot; }
    QPushButton *connectButton() const { return connectBtn; }
    QPushButton *disconnectButton() const { return disconnectBtn; }
    // Resets the controller and clears the counters; sits with the connection controls, away
    // from the transmit form.
    QPushButton *resetButton() const { return resetBtn; }

private:
    QComboBox *devices;
    QPushButton *refresh;
    QComboBox *bitrates;
    QComboBox *samplePoints;
    QCheckBox *fd;
    QComboBox *dataBitrates;
    QLabel *dataSpLabel;
    QComboBox *dataSamplePoints;
    QCheckBox *listenOnly;
    QCheckBox *oneShot;
    QPushButton *connectBtn;
    QPushButton *disconnectBtn;
    QPushButton *resetBtn;
};
