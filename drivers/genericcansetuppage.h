#pragma once

#include <QWidget>

class SetupDialog;

// An empty setup page a driver owns; it reacts to a new setup dialog by doing nothing.
class GenericCanSetupPage : public QWidget
{
    Q_OBJECT

public:
    explicit GenericCanSetupPage(QWidget *parent = nullptr);

public Q_SLOTS:
    void onSetupDialogCreated(SetupDialog &dlg);
};
