/*
 * Fills the dialog from its generated form and fixes its size.
 */
#include "actions/AboutDlg.h"

#include "actions/ui_AboutDlg.h"

AboutDlg::AboutDlg(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::AboutDlg)
{
    ui->setupUi(this);
    setFixedSize(size());
}

AboutDlg::~AboutDlg()
{
    delete ui;
}
