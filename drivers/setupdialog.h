#pragma once

#include <QDialog>

// Hook for driver setup pages: a dialog that drivers may add pages to when it is created.
// It has no content of its own.
class SetupDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SetupDialog(QWidget *parent = nullptr);
};
