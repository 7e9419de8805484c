#pragma once

#include "dbcframebuilder.h"

#include <QDialog>
#include <QList>

class DbcDatabase;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTableWidget;

// Builds a transmit-list row from the signals of a DBC message: pick the message (search by
// name or identifier), enter each signal's physical value or choose one of its named states,
// choose a counter and a checksum, and see the bytes of the next frame as they change. Values
// outside a signal's range are refused with the range shown. For a multiplexed message only
// the signals of the selected multiplexor values are listed.
//
// Thin: the frame is built by DbcFrameBuilder; the dialog only reads its fields. Add (or, for
// a row being edited, Apply) hands the settings to whoever listens; that one answers with
// showRefusal when it cannot take them.
class SignalEditorDialog : public QDialog
{
    Q_OBJECT

public:
    enum Column { ColSignal, ColValue, ColUnit, ColRange, ColStates, ColumnCount };

    // db must outlive the dialog (its owner closes it when the database changes). With
    // settings, the dialog edits that row: its message is fixed and the button reads Apply.
    explicit SignalEditorDialog(const DbcDatabase &db, QWidget *parent = nullptr);
    void editRow(const DbcTransmitSettings &settings, int cycleMs);

    // What the fields say now; empty message name when no message is chosen.
    DbcTransmitSettings settings() const;
    int cycleMs() const;
    // The bytes of the next frame, as the preview shows them; empty with the reason in
    // problem() when the fields cannot be sent.
    QByteArray preview() const { return previewBytes; }
    QString problem() const;
    // Shows the listener's refusal.
    void showRefusal(const QString &text);

    // Chooses the message shown at this position of the (filtered) list.
    void chooseMessage(int listRow);
    // Sets a signal's value text as a user would type it (a number, or a named state).
    bool setValueText(const QString &signalName, const QString &text);
    // The signals listed now, in message order.
    QStringList listedSignals() const;

Q_SIGNALS:
    void addRequested(const DbcTransmitSettings &settings, int cycleMs);
    void applyRequested(const DbcTransmitSettings &settings, int cycleMs);

private:
    void onSearchEdited(const QString &text);
    void onMessageChosen();
    void onValueEdited(int row, int column);
    void onButtonClicked();
    // Re-lists the signals the values select and rebuilds the preview.
    void refresh();
    void fillSignalTable();
    void fillRoleBoxes();
    // A value text as a physical value: a number, or a state's text (with or without its raw
    // value in brackets).
    static std::optional<double> readValue(const DbcSignal &sig, const QString &text);

    const DbcDatabase &db;
    QLineEdit *searchEdit;
    QListWidget *messageList;
    QTableWidget *signalTable;
    QComboBox *counterBox;
    QSpinBox *modulusSpin;
    QComboBox *checksumBox;
    QComboBox *kindBox;
    QLineEdit *polynomialEdit;
    QLineEdit *startEdit;
    QLineEdit *xorEdit;
    QLineEdit *dataIdEdit;
    QLineEdit *dataIdsEdit;
    QSpinBox *cycleSpin;
    QLabel *previewLabel;
    QLabel *problemLabel;
    QPushButton *actionButton;

    QList<int> listedMessages; // positions in db.messages() of the list's rows
    DbcMessage message; // the chosen one (a copy)
    MessageEncoder::Values values; // every signal's value, by name, in message order
    QList<qsizetype> shown; // positions of the signals in the table
    QString valueProblem; // the last refused value text
    QByteArray previewBytes;
    bool editing = false;
    bool filling = false;
    bool fillPending = false;
};
