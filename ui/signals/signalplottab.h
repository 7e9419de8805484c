#pragma once

#include "canmessage.h"

#include <QColor>
#include <QList>
#include <QWidget>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class MessageMultiplexing;
struct DbcMessage;
struct DbcSignal;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class SignalPlotWidget;

// The "Plot" tab: signals picked on the DBC tab drawn against time. Frames of plotted messages
// wait in a fixed ring per message; a 50 ms tick decodes them into points for the plot widget,
// so the frame rate is decoupled from decoding and drawing.
class SignalPlotTab : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kTickIntervalMs = 50;
    static constexpr int kQueueCells = 1024;
    // A decoded frame further than this after the newest one restarts the time axis (a
    // replayed recording jumping between sessions, say). A frame older than the one decoded
    // before it for the same message restarts it whatever the step (a replay played again, a
    // second trace loaded): the curves need rising times.
    static constexpr qint64 kJumpLimitUs = 120'000'000;
    static constexpr int kColourCount = 8;

    explicit SignalPlotTab(QWidget *parent = nullptr);
    ~SignalPlotTab() override;

    void addSignal(quint32 canId, bool extended, const QString &signalName);
    // The plotted signals in the order of addition, as addSignal took them.
    struct PlottedSignal
    {
        quint32 identifier = 0;
        bool extended = false;
        QString signalName;
    };
    QList<PlottedSignal> plottedSignals() const;
    void onFrame(const CanMessage &msg);
    void onFrames(const QList<CanMessage> &frames);

    // Colour of the n-th plotted signal, cycling through eight.
    static QColor seriesColour(int counter);

    SignalPlotWidget *plotWidget() const { return plot; }
    QTreeWidget *tree() const { return list; }
    QLabel *statusLabel() const { return status; }
    QLabel *cursorLabel() const { return cursor; }
    QComboBox *windowBox() const { return windowChoice; }
    QCheckBox *autoScaleBox() const { return autoScaleCheck; }
    QDoubleSpinBox *lowerBox() const { return lower; }
    QDoubleSpinBox *upperBox() const { return upper; }
    QPushButton *pauseButton() const { return pauseBtn; }
    QCheckBox *separateAxesBox() const { return separateAxesCheck; }
    QPushButton *removeButton() const { return removeBtn; }
    QPushButton *clearButton() const { return clearBtn; }

public Q_SLOTS:
    void clearAll();

private Q_SLOTS:
    void tick();
    void removeSelected();
    void onPauseToggled(bool paused);
    void onWindowChanged(int index);
    void onAutoScaleToggled(bool on);
    void onYRangeChanged();
    void onItemChanged(QTreeWidgetItem *item, int column);
    void onCursorMoved(double dt, bool inside);
    void onDbcChanged();
    void onMeasurementChanged();
    // The wheel zoomed the plot: the window box shows the new span.
    void onWindowZoomed(double seconds);
    // A double-click on the plot: back to the live picture.
    void onLiveRequested();

private:
    struct PlotEntry
    {
        quint32 identifier = 0;
        bool extended = false;
        QString signalName;
        QString messageName;
        int seriesId = 0;
        QTreeWidgetItem *item = nullptr;
    };

    struct FrameCell
    {
        qint64 timestampUs = 0;
        quint8 length = 0;
        quint8 data[CanMessage::kMaxLength];
    };

    // Frames of one message waiting for the next tick. The ring is allocated once, when the
    // message starts being plotted, so queuing a frame never allocates.
    struct FrameQueue
    {
        quint32 identifier = 0;
        bool extended = false;
        std::unique_ptr<FrameCell[]> cells;
        int head = 0;
        int count = 0;
        quint64 dropped = 0;
        qint64 lastStampUs = 0;   // the last frame decoded since the time axis started
        bool decodedAny = false;
    };

    void setUpPlotInteractions();
    // A plotted signal of the message being decoded, and its position in the message when
    // multiplexors choose the frames that carry it (-1 when every frame does).
    struct PlotTarget
    {
        int seriesId;
        const DbcSignal *sig;
        qsizetype selectedPos;
    };

    // The plotted signals of one message.
    void collectTargets(quint64 key, const DbcMessage &msg,
                        const MessageMultiplexing &multiplexing,
                        std::vector<PlotTarget> &targets) const;
    void setToolTips(const PlotEntry &entry);
    void updateSubscriptions();
    void updateStatus();
    // The plot writes the entry's values as its signal's views do.
    void setValueFormat(const PlotEntry &entry);
    void setMessageText(const PlotEntry &entry);
    QString unitOf(quint32 id, bool extended, const QString &signalName) const;
    // The next decoded frame starts the time axis again.
    void unsetTimeOrigin();
    // Clears the curves; the time axis starts at stampUs.
    void restartTimeAxis(qint64 stampUs);

    QList<PlotEntry> entries;
    std::unordered_map<quint64, FrameQueue> queues;
    int colourCounter = 0;
    qint64 t0 = 0;
    qint64 newestTimestampUs = 0;   // newest frame decoded since the time axis started
    bool haveT0 = false;
    bool suppressItemChanged = false;

    QComboBox *windowChoice;
    QCheckBox *autoScaleCheck;
    QDoubleSpinBox *lower;
    QDoubleSpinBox *upper;
    QPushButton *pauseBtn;
    QCheckBox *separateAxesCheck = nullptr;
    QLabel *cursor;
    SignalPlotWidget *plot;
    QTreeWidget *list;
    QPushButton *removeBtn;
    QPushButton *clearBtn;
    QLabel *status;
    QTimer *tickTimer;
};
