/*
 * Shows the identity of the current channel and manages its bus termination. setInterface stores
 * the channel and calls refresh, which fills the labels and note from the identity and then runs
 * refreshTermination. refreshTermination decides whether the box is usable, re-sends any saved
 * setting to an open device, reads the real state back, and emits terminationEngaged once on every
 * path. Ticking the box writes to the device, reads the answer, corrects the tick if it differs,
 * and saves the answer under terminationKey.
 */
#include "deviceidtab.h"

#include "caninterface.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

constexpr int kMargin = 10;
constexpr int kSpacing = 10;
constexpr int kIdFontPoints = 12;

// Empty identity fields show as a dash, matching the labels' initial text.
QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

} // namespace

DeviceIdTab::DeviceIdTab(QWidget *parent)
    : QWidget(parent), deviceId(new QLabel(QStringLiteral("-"), this)),
      serial(new QLabel(QStringLiteral("-"), this)), interfaces(new QLabel(QStringLiteral("-"), this)),
      reportedName(new QLabel(QStringLiteral("-"), this)), copy(new QPushButton(tr("Copy"), this)),
      termGroup(new QGroupBox(tr("Bus Termination"), this)),
      termBox(new QCheckBox(tr("Connect the 120 \u2126 termination"), termGroup)),
      termHint(new QLabel(termGroup))
{
    // The id uses a fixed-pitch font and can be selected with the mouse as well as copied with the
    // button.
    deviceId->setFont(QFont(QStringLiteral("Consolas"), kIdFontPoints));
    deviceId->setTextInteractionFlags(Qt::TextSelectableByMouse);
    serial->setTextInteractionFlags(Qt::TextSelectableByMouse);
    copy->setEnabled(false);
    termBox->setEnabled(false);
    termHint->setWordWrap(true);
    termHint->setStyleSheet(QStringLiteral("color: gray;"));

    auto *identityGroup = new QGroupBox(tr("Device Identification"), this);
    auto *form = new QFormLayout(identityGroup);
    auto *idRow = new QHBoxLayout;
    idRow->addWidget(deviceId);
    idRow->addWidget(copy);
    idRow->addStretch();
    form->addRow(tr("Device ID:"), idRow);
    form->addRow(tr("Serial:"), serial);
    form->addRow(tr("Interfaces:"), interfaces);
    form->addRow(tr("Reported name:"), reportedName);
    note = new QLabel(identityGroup);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: gray;"));
    form->addRow(note);

    auto *termLayout = new QVBoxLayout(termGroup);
    termLayout->addWidget(termBox);
    termLayout->addWidget(termHint);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(kSpacing);
    layout->addWidget(identityGroup);
    layout->addWidget(termGroup);
    layout->addStretch();

    // Copies the label's shown text; Copy is enabled only when the id is not empty, so a dash is
    // never copied.
    connect(copy, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(deviceId->text()); });
    connect(termBox, &QCheckBox::toggled, this, &DeviceIdTab::onTerminationToggled);
    // Fills everything from the null interface, which leads to the adapter note and the "connect
    // to a device" hint.
    refresh();
}

DeviceIdTab::BusKind DeviceIdTab::busKind(const QString &deviceId)
{
    // Decided by prefix alone; any other id, including an empty one, counts as an adapter.
    if (deviceId.startsWith(QLatin1String("virtualcan:")))
        return BusKind::VirtualBus;
    if (deviceId.startsWith(QLatin1String("socketcan:")))
        return BusKind::NetworkInterface;
    return BusKind::Adapter;
}

void DeviceIdTab::setInterface(CanInterface *channel)
{
    iface = channel;
    refresh();
}

QString DeviceIdTab::terminationKey() const
{
    if (!iface)
        return {};
    const DeviceIdentity id = iface->identity();
    if (id.deviceId.isEmpty())
        return {};
    // For example, "socketcan:can0" on channel 0 gives "termination/socketcan:can0/ch0".
    return QStringLiteral("termination/%1/ch%2").arg(id.deviceId, QString::number(id.channel));
}

void DeviceIdTab::refresh()
{
    const DeviceIdentity id = iface ? iface->identity() : DeviceIdentity();
    deviceId->setText(orDash(id.deviceId));
    copy->setEnabled(!id.deviceId.isEmpty());
    serial->setText(orDash(id.serial));
    if (id.interfaces.isEmpty()) {
        interfaces->setText(QStringLiteral("-"));
        interfaces->setStyleSheet(QString());
    } else if (id.modelMatches) {
        interfaces->setText(id.interfaces);
        interfaces->setStyleSheet(QString());
    } else {
        interfaces->setText(id.interfaces + tr("  (does not match serial)"));
        interfaces->setStyleSheet(QStringLiteral("color: orange;"));
    }
    reportedName->setText(orDash(id.reportedName));
    switch (busKind(id.deviceId)) {
    case BusKind::VirtualBus:
        note->setText(tr("A virtual bus inside this computer: the Device ID names it by its driver "
                         "and channel. Quote it when reporting an issue."));
        break;
    case BusKind::NetworkInterface:
        note->setText(tr("The Device ID names the system's network interface for this bus. Quote "
                         "it when reporting an issue."));
        break;
    case BusKind::Adapter:
        note->setText(tr("The Device ID is printed on the device label and does not change "
                         "across firmware updates. Quote it when reporting an issue."));
        break;
    }
    refreshTermination();
}

void DeviceIdTab::setBox(bool enabled, bool ticked)
{
    termBox->setEnabled(enabled);
    termBox->setChecked(ticked);
}

void DeviceIdTab::refreshTermination()
{
    const DeviceIdentity id = iface ? iface->identity() : DeviceIdentity();
    // A channel whose interfaces are exactly "LIN" has no termination box: the group is hidden and
    // nothing is sent to the device.
    if (id.interfaces == QLatin1String("LIN")) {
        termGroup->hide();
        Q_EMIT terminationEngaged(false);
        return;
    }
    termGroup->show();
    // Blocks toggled while the box is set from the device, so showing the state never writes it
    // back through onTerminationToggled.
    const QSignalBlocker blocker(termBox);

    if (!iface) {
        setBox(false, false);
        termHint->setText(tr("Connect to a device to switch its termination."));
        Q_EMIT terminationEngaged(false);
        return;
    }
    if (!iface->hasTermination()) {
        setBox(false, false);
        switch (busKind(id.deviceId)) {
        case BusKind::VirtualBus:
            termHint->setText(tr("A virtual bus has no wires, so there is no termination to "
                                 "switch."));
            break;
        case BusKind::NetworkInterface:
            termHint->setText(tr("The termination of this interface cannot be switched from "
                                 "here."));
            break;
        case BusKind::Adapter:
            termHint->setText(tr("This model switches its 120 \u2126 termination with a jumper on "
                                 "the board, so it cannot be changed from here."));
            break;
        }
        Q_EMIT terminationEngaged(false);
        return;
    }
    // Termination is only switched on an open device; the saved setting is sent on the next
    // refresh that finds the device open.
    if (!iface->isOpen()) {
        setBox(false, false);
        termHint->setText(tr("Connect to this device to switch its termination."));
        Q_EMIT terminationEngaged(false);
        return;
    }

    const QString key = terminationKey();
    if (!key.isEmpty()) {
        QSettings settings;
        QVariant saved = settings.value(key);
        // For channel 0, a value stored under the per-device key without a channel suffix is used
        // when the per-channel key has none.
        if (!saved.isValid() && id.channel == 0)
            saved = settings.value(QStringLiteral("termination/") + id.deviceId);
        // The saved value is sent before the read-back, so the box shows what the device reports
        // afterwards, not what was stored.
        if (saved.isValid())
            iface->setTermination(saved.toBool());
    }

    bool connected = false;
    bool engaged = false;
    // The return value says whether the device answered; the out parameter carries the state.
    if (iface->readTermination(connected)) {
        setBox(true, connected);
        termHint->setText(tr("The adapter starts with its termination disconnected every time it "
                             "is plugged in. This setting is remembered here, per device, and "
                             "sent again on connect."));
        engaged = connected;
    } else {
        setBox(false, false);
        termHint->setText(tr("The device did not answer when asked about its termination."));
    }
    Q_EMIT terminationEngaged(engaged);
}

void DeviceIdTab::onTerminationToggled(bool on)
{
    // Only user toggles reach here, since refreshTermination sets the box while its signals are
    // blocked.
    if (!iface || !iface->hasTermination())
        return;
    iface->setTermination(on);
    bool answer = false;
    if (!iface->readTermination(answer)) {
        termHint->setText(tr("The device did not confirm the change. Its termination is unknown."));
        Q_EMIT terminationEngaged(false);
        return;
    }
    // The device has the last word: if it reports another state, the tick is set to match it under
    // a blocker, so this slot is not entered again.
    if (answer != on) {
        const QSignalBlocker blocker(termBox);
        termBox->setChecked(answer);
    }
    termHint->setText(tr("The adapter starts with its termination disconnected every time it is "
                         "plugged in. This setting is remembered here, per device, and sent "
                         "again on connect."));
    Q_EMIT terminationEngaged(answer);
    // The state the device reported is saved, not the requested one, and only after the device has
    // answered.
    const QString key = terminationKey();
    if (!key.isEmpty()) {
        QSettings settings;
        settings.setValue(key, answer);
    }
}
