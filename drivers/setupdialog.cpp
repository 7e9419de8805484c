/*
 * Passes the parent to QDialog; no widgets are created here.
 */
#include "setupdialog.h"

SetupDialog::SetupDialog(QWidget *parent)
    : QDialog(parent)
{
}
