/*
 * Lists failed files with their reasons in a two-column table and lets the user copy the selected
 * rows. Each setFailures call replaces the whole list, sizes the columns to the new texts and then
 * widens the window to suit, so one dialog can serve one action after another.
 */
#include "actions/FailedFilesDlg.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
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
    m_twFailed->setSelectionMode(QAbstractItemView::ExtendedSelection);

    auto* copy = new QAction(this);
    copy->setShortcut(QKeySequence::Copy);
    // The shortcut must also work while the table, a child of the dialog, has the focus.
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copy, &QAction::triggered, this, &FailedFilesDlg::copySelection);
    addAction(copy);

    // QDialog closes itself on Esc.
    auto* buttons = new QDialogButtonBox(this);
    // The reject role makes the button box emit rejected, which is connected to reject below.
    QPushButton* close = buttons->addButton(tr("关闭"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("btClose"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_twFailed);
    layout->addWidget(buttons);
    resize(720, 360);
}

void FailedFilesDlg::setFailures(const QList<QPair<QString, QString>>& failures)
{
    m_twFailed->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(failures.size());
    for (const auto& failure : failures) {
        auto* row = new QTreeWidgetItem({failure.first, failure.second});
        // A path too long for its column is elided in the middle; the tooltip still shows it
        // whole.
        row->setToolTip(0, failure.first);
        rows.append(row);
    }
    m_twFailed->addTopLevelItems(rows);
    m_twFailed->resizeColumnToContents(0);
    m_twFailed->resizeColumnToContents(1);
    // Must follow the column resizing, as it reads the header's total length.
    fitToPaths();
}

// Wide enough to show each file's whole path, up to most of the screen.
void FailedFilesDlg::fitToPaths()
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const int columns = m_twFailed->header()->length() + m_twFailed->frameWidth() * 2
        + m_twFailed->verticalScrollBar()->sizeHint().width();
    const QMargins margins = layout()->contentsMargins();
    // The current width is the lower bound, so a shorter list does not shrink the window. The
    // screen limit wins over both: 1700 of columns and margins of 11 a side want 1722, but a 1920
    // wide screen allows 1536.
    int wanted = qMax(width(), columns + margins.left() + margins.right());
    if (screen)
        wanted = qMin(wanted, screen->availableGeometry().width() * 8 / 10);
    resize(wanted, height());
}

void FailedFilesDlg::copySelection()
{
    QStringList lines;
    // Walking the rows from the top copies them in table order, whatever order they were selected
    // in.
    for (int i = 0; i < m_twFailed->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = m_twFailed->topLevelItem(i);
        if (row->isSelected())
            lines << row->text(0) + QLatin1Char('\t') + row->text(1);
    }
    // With nothing selected the clipboard keeps what it held.
    if (!lines.isEmpty())
        QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}
