/*
 * Builds the connection strip: a device list, fixed choice lists for the nominal and data bit
 * rates and sample points, mode checkboxes, and the connect, disconnect and reset buttons, laid
 * out in two rows. Each list item stores its numeric value as item data, and the getters read that
 * data back. applyState is the one place that decides enabling, clears unsupported mode ticks and
 * rewrites tooltips. It runs once at construction with no target, and the panel only follows a
 * change of connection, selected channel or FD tick when it is called again.
 */
#include "devicecontrolpanel.h"

#include "caninterface.h"
#include "theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kDeviceListMinWidth = 300;
// Positions in the tables below, not values: reordering a table changes which default is selected.
constexpr int kDefaultBitrateIndex = 8;       // "500k"
constexpr int kDefaultSamplePointIndex = 2;   // "75%"
constexpr int kDefaultDataBitrateIndex = 1;   // "2M"
constexpr int kDefaultDataSamplePointIndex = 3; // "80%"

// A list entry: its label, and the number stored as the item's data that the getters return.
struct Choice
{
    const char *text;
    uint32_t value;
};

constexpr Choice kBitrates[] = {{"10k", 10000},     {"20k", 20000},   {"33.333k", 33333},
                                {"50k", 50000},     {"83.333k", 83333}, {"100k", 100000},
                                {"125k", 125000},   {"250k", 250000}, {"500k", 500000},
                                {"800k", 800000},   {"1M", 1000000}};
constexpr Choice kDataBitrates[] = {
    {"1M", 1000000}, {"2M", 2000000}, {"4M", 4000000}, {"5M", 5000000}, {"8M", 8000000}};
// Sample points in tenths of a percent, so 87.5% is 875; the nominal and data lists share this
// table.
constexpr Choice kSamplePoints[] = {
    {"60%", 600}, {"70%", 700}, {"75%", 750}, {"80%", 800}, {"87.5%", 875}};

// Adds every entry in table order and selects by position; the array reference makes N the table's
// real length.
template<std::size_t N>
void fill(QComboBox *box, const Choice (&choices)[N], int selected)
{
    for (const Choice &c : choices)
        box->addItem(QString::fromLatin1(c.text), c.value);
    box->setCurrentIndex(selected);
}

} // namespace

DeviceControlPanel::DeviceControlPanel(QWidget *parent)
    : QGroupBox(tr("Device Control"), parent), devices(new QComboBox(this)),
      refresh(new QPushButton(tr("Refresh"), this)), bitrates(new QComboBox(this)),
      samplePoints(new QComboBox(this)), fd(new QCheckBox(tr("FD"), this)),
      dataBitrates(new QComboBox(this)), dataSpLabel(new QLabel(tr("Data SP:"), this)),
      dataSamplePoints(new QComboBox(this)), listenOnly(new QCheckBox(tr("Listen-only"), this)),
      oneShot(new QCheckBox(tr("One-shot"), this)), connectBtn(new QPushButton(tr("Connect"), this)),
      disconnectBtn(new QPushButton(tr("Disconnect"), this)),
      resetBtn(new QPushButton(tr("Reset"), this))
{
    devices->setMinimumWidth(kDeviceListMinWidth);
    // Shown while the list is empty: what to do rather than a blank box.
    devices->setPlaceholderText(
        tr("No bus found \u2014 plug in an adapter and press Refresh, or start with --demo"));
    refresh->setToolTip(tr("Scan for devices plugged in since the list was built"));
    fill(bitrates, kBitrates, kDefaultBitrateIndex);
    fill(samplePoints, kSamplePoints, kDefaultSamplePointIndex);
    fill(dataBitrates, kDataBitrates, kDefaultDataBitrateIndex);
    fill(dataSamplePoints, kSamplePoints, kDefaultDataSamplePointIndex);
    // The FD-only controls start disabled, and applyState at the end of the constructor decides
    // them again from the FD tick.
    dataBitrates->setEnabled(false);
    dataSpLabel->setEnabled(false);
    dataSamplePoints->setEnabled(false);
    connectBtn->setStyleSheet(buttonStyle(ButtonGreen));
    disconnectBtn->setEnabled(false);
    resetBtn->setObjectName(QStringLiteral("resetButton"));
    resetBtn->setStyleSheet(buttonStyle(ButtonOrange));
    resetBtn->setToolTip(
        tr("Reset the CAN controller of the connected channel and clear the received messages, "
           "the statistics and all counters (CAN \u203a Reset, Ctrl+Shift+R)."));

    auto *row1 = new QHBoxLayout;
    row1->addWidget(new QLabel(tr("Device:"), this));
    row1->addWidget(devices, 1);
    row1->addWidget(refresh);
    // Connect and Disconnect close the first row, so the second fits a narrow window.
    row1->addWidget(connectBtn);
    row1->addWidget(disconnectBtn);
    row1->addWidget(resetBtn);

    auto *row2 = new QHBoxLayout;
    row2->addWidget(new QLabel(tr("Bitrate:"), this));
    row2->addWidget(bitrates);
    row2->addWidget(new QLabel(tr("Nom SP:"), this));
    row2->addWidget(samplePoints);
    row2->addWidget(fd);
    row2->addWidget(dataBitrates);
    row2->addWidget(dataSpLabel);
    row2->addWidget(dataSamplePoints);
    row2->addWidget(listenOnly);
    row2->addWidget(oneShot);
    row2->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row1);
    layout->addLayout(row2);
    // Starts disconnected with no target, so Connect stays disabled until a target is passed.
    applyState(false, nullptr);
}

// Each getter returns the selected item's stored number, such as 500000 for "500k"; with no
// current item, toUInt of the empty data gives 0.
uint32_t DeviceControlPanel::bitrate() const { return bitrates->currentData().toUInt(); }
uint32_t DeviceControlPanel::samplePoint() const { return samplePoints->currentData().toUInt(); }
uint32_t DeviceControlPanel::dataBitrate() const { return dataBitrates->currentData().toUInt(); }
uint32_t DeviceControlPanel::dataSamplePoint() const
{
    return dataSamplePoints->currentData().toUInt();
}

void DeviceControlPanel::applyState(bool connected, const CanInterface *target)
{
    // Capability bits count only with a target. With none, every capability is treated as absent,
    // while the tooltips still describe the feature in general.
    const uint32_t caps = target ? target->capabilities() : 0;
    const bool flexible = target && (caps & CapSamplePoint);
    const bool listen = target && (caps & CapListenOnly);
    const bool oneshot = target && (caps & CapOneShot);
    // The FD tick is only read here; the data-phase controls follow it just when applyState runs.
    const bool fdTicked = fd->isChecked();

    // Every control that shapes how the channel starts is locked while connected.
    devices->setEnabled(!connected);
    refresh->setEnabled(!connected);
    bitrates->setEnabled(!connected);
    fd->setEnabled(!connected);
    dataBitrates->setEnabled(!connected && fdTicked);
    // Sample points can be chosen only when the target reports CapSamplePoint, and the data sample
    // point also needs FD ticked.
    samplePoints->setEnabled(!connected && flexible);
    dataSamplePoints->setEnabled(!connected && flexible && fdTicked);
    dataSpLabel->setEnabled(!connected && fdTicked);

    // With no target the general advice is shown, so the fixed-timing text appears only for a
    // known adapter that lacks the capability.
    const QString spTip =
        (!target || flexible)
            ? tr("Two adapters at the same bit rate with different sample points will not "
                 "communicate. Match the peer.")
            : tr("This adapter uses its own fixed bit timing, so the sample point cannot be "
                 "chosen here.");
    samplePoints->setToolTip(spTip);
    dataSamplePoints->setToolTip(spTip);

    listenOnly->setEnabled(!connected && listen);
    // A tick the target cannot honour is cleared only while disconnected with a target. With no
    // target the user's choice is kept, and while connected the ticks stay as the channel was
    // opened.
    if (!connected && target && !listen)
        listenOnly->setChecked(false);
    listenOnly->setToolTip(
        (!target || listen)
            ? tr("Watch the bus without taking part in it: the controller stops acknowledging "
                 "the frames it receives.\nApplied when the channel starts, so it cannot be "
                 "changed while connected.")
            : tr("This device does not offer a listen-only mode."));

    oneShot->setEnabled(!connected && oneshot);
    if (!connected && target && !oneshot)
        oneShot->setChecked(false);
    oneShot->setToolTip(
        (!target || oneshot)
            ? tr("Send each frame once: a frame nobody acknowledges is dropped instead of being "
                 "retried.\n\nNormal CAN retransmits until the frame gets through, which is what "
                 "you want on a working bus. On a bus with nothing else on it - a single adapter, "
                 "or a peer that has not been started - the retries never succeed, the adapter's "
                 "transmit buffer stays full, and sending slows to a crawl.\n\nOff by default, "
                 "matching Linux (ip link set canX type can one-shot on).\nApplied when the "
                 "channel starts, so it cannot be changed while connected.")
            : tr("This device does not offer a one-shot mode."));

    // Nothing to connect to while no adapter is listed.
    connectBtn->setEnabled(!connected && target);
    // Disconnect is the only control enabled because of the connection, the inverse of the
    // controls above.
    disconnectBtn->setEnabled(connected);
}
