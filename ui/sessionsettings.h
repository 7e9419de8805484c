#pragma once

#include "diskrecorder.h"
#include "signalplottab.h"
#include "transmitlistrecord.h"

#include <QByteArray>
#include <QStringList>

class Backend;
class DeviceControlPanel;
struct DeviceIdentity;

// What the window remembers between runs, and how it sits in the per-user settings store:
// its geometry and splitter, the last bus with the settings it was opened with, the database
// file(s), the transmit list (as the list's XML) and the plotted signals. Missing or
// unreadable entries give the defaults, so a first start is a normal start.
class SessionSettings
{
public:
    static void saveWindow(const QByteArray &geometry, const QByteArray &splitterState);
    static QByteArray windowGeometry();
    static QByteArray splitterState();

    // The bus just connected, with the panel's bit rates, sample points and modes.
    static void saveBus(const DeviceControlPanel &panel, const DeviceIdentity &identity);
    // The panel's choices of the last connect, and its bus selected when it is listed.
    static void restoreBus(DeviceControlPanel &panel, Backend &backend);

    static void saveTransmitList(const TransmitListRecords &records);
    static TransmitListRecords transmitList();

    static void saveDatabaseFiles(const QStringList &paths);
    static QStringList databaseFiles();

    // Where and how the last recording to file went.
    static void saveRecording(const RecordingSettings &settings);
    static RecordingSettings recording();
    // Files a recording was writing and had not closed yet; left in the list by a crash.
    static void saveUnfinishedRecordings(const QStringList &paths);
    static QStringList unfinishedRecordings();

    static void savePlottedSignals(const QList<SignalPlotTab::PlottedSignal> &plotted);
    static QList<SignalPlotTab::PlottedSignal> plottedSignals();
};
