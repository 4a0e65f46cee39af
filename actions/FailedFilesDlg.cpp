#include "actions/FailedFilesDlg.h"

#include <QTreeWidget>
#include <QVBoxLayout>

FailedFilesDlg::FailedFilesDlg(QWidget* parent)
    : QDialog(parent)
    , m_twFailed(new QTreeWidget(this))
{
    setObjectName(QStringLiteral("FailedFilesDlg"));
    setWindowTitle(tr("失败的文件"));
    setModal(false);
    m_twFailed->setObjectName(QStringLiteral("twFailedFiles"));
    m_twFailed->setColumnCount(2);
    m_twFailed->setHeaderLabels({tr("文件"), tr("原因")});
    m_twFailed->setRootIsDecorated(false);
    m_twFailed->setTextElideMode(Qt::ElideMiddle);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_twFailed);
    resize(720, 360);
}

void FailedFilesDlg::setFailures(const QList<QPair<QString, QString>>& failures)
{
    m_twFailed->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(failures.size());
    for (const auto& failure : failures) {
        auto* row = new QTreeWidgetItem({failure.first, failure.second});
        row->setToolTip(0, failure.first);
        rows.append(row);
    }
    m_twFailed->addTopLevelItems(rows);
    m_twFailed->resizeColumnToContents(1);
}
