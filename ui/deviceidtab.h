#pragma once

#include <QWidget>

class CanInterface;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;

// The "Device" tab: who the adapter behind the selected or connected channel is, and its
// switchable 120 Ω bus termination, remembered per adapter and channel in the settings store.
class DeviceIdTab : public QWidget
{
    Q_OBJECT

public:
    explicit DeviceIdTab(QWidget *parent = nullptr);

    void setInterface(CanInterface *iface);
    CanInterface *interface() const { return iface; }
    // "termination/<deviceId>/ch<channel>", empty without an interface or a device id.
    QString terminationKey() const;

    QLabel *deviceIdValue() const { return deviceId; }
    QLabel *serialValue() const { return serial; }
    QLabel *interfacesValue() const { return interfaces; }
    QLabel *reportedNameValue() const { return reportedName; }
    QPushButton *copyButton() const { return copy; }
    QGroupBox *terminationGroup() const { return termGroup; }
    QCheckBox *terminationBox() const { return termBox; }
    QLabel *terminationHint() const { return termHint; }
    // The line under the identity: where the Device ID comes from.
    QLabel *identityNote() const { return note; }

    // How the bus behind an identity is reached: a USB adapter with a label, a kernel network
    // interface (SocketCAN) or the program's virtual bus. The last two are named by their
    // driver and interface ("socketcan:can0", "virtualcan:can0").
    enum class BusKind { Adapter, NetworkInterface, VirtualBus };
    static BusKind busKind(const QString &deviceId);

Q_SIGNALS:
    void terminationEngaged(bool engaged);

private Q_SLOTS:
    void onTerminationToggled(bool on);

private:
    void refresh();
    void refreshTermination();
    void setBox(bool enabled, bool ticked);

    CanInterface *iface = nullptr;
    QLabel *deviceId;
    QLabel *serial;
    QLabel *interfaces;
    QLabel *reportedName;
    QPushButton *copy;
    QGroupBox *termGroup;
    QCheckBox *termBox;
    QLabel *termHint;
    QLabel *note;
};
