#include "actions/AboutDlg.h"

#include "actions/ui_AboutDlg.h"
#include "shell/MainWindow.h"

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

void MainWindow::on_muAbout_clicked()
{
    AboutDlg dialog(this);
    dialog.setModal(true);
    dialog.exec();
}
