#pragma once

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>

class QTreeWidget;

// The files the last action left alone, each with its reason. Not modal: the
// user may keep it open beside the result tree while dealing with them.
class FailedFilesDlg : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(FailedFilesDlg)

public:
    explicit FailedFilesDlg(QWidget* parent = nullptr);

    // Each entry is a file's path and the reason it was left alone.
    void setFailures(const QList<QPair<QString, QString>>& failures);

private:
    void fitToPaths();
    // Ctrl+C: the selected rows as "path TAB reason" lines.
    void copySelection();

    QTreeWidget* m_twFailed;
};
