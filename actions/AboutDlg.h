#pragma once

#include <QDialog>

namespace Ui {
class AboutDlg;
}

// Shows the program's name, version, home page and a word of caution.
class AboutDlg : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(AboutDlg)

public:
    explicit AboutDlg(QWidget* parent = nullptr);
    ~AboutDlg() override;

private:
    Ui::AboutDlg* ui;
};
