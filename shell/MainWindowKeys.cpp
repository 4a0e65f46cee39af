// The keyboard, the context menu and the picture preview of the result tree,
// and the keyboard of the folder list.
#include "shell/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QMenu>
#include <QShortcut>

#include "actions/Desktop.h"
#include "actions/FileOperation.h"
#include "engine/CFileInfo.h"
#include "results/PicturePreview.h"
#include "results/ResultTree.h"
#include "shell/ui_MainWindow.h"

namespace {
QAction* actionOf(const QToolButton* button, const QString& strText)
{
    for (QAction* action : button->menu()->actions()) {
        if (action->text() == strText)
            return action;
    }
    return nullptr;
}
}

void MainWindow::setupKeys()
{
    // The menus' own actions carry the keys, so the menus show them; they act
    // only while the tree has the focus, and no second action takes the same
    // key, which Qt would take as ambiguous and run neither. Checking every
    // file gets no key: with Shift+Delete and Enter it would delete every copy.
    const QList<QPair<QAction*, QKeySequence>> keys {
        {actionOf(ui->tbDelFile, tr("移动到回收站")), QKeySequence(Qt::Key_Delete)},
        {actionOf(ui->tbDelFile, tr("直接删除")), QKeySequence(Qt::SHIFT + Qt::Key_Delete)},
        {actionOf(ui->tbSelFile, tr("取消全部")), QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_A)},
        {actionOf(ui->tbExportResult, tr("导出全部")), QKeySequence(Qt::CTRL + Qt::Key_E)},
    };
    for (const auto& key : keys) {
        key.first->setShortcut(key.second);
        key.first->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        ui->twDupFile->addAction(key.first);
        key.first->installEventFilter(this);
        m_lstTreeKeys.append(key.first);
    }
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* open = new QShortcut(QKeySequence(key), ui->twDupFile, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        connect(open, &QShortcut::activated, this, [this] { openFileOf(ui->twDupFile->currentItem()); });
    }
    // itemActivated fires on a single click on some desktops.
    connect(ui->twDupFile, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { openFileOf(item); });

    auto* removeFolder = new QShortcut(QKeySequence(Qt::Key_Delete), ui->lwPathList, nullptr, nullptr, Qt::WidgetShortcut);
    connect(removeFolder, &QShortcut::activated, this, [this] {
        if (!ui->lwPathList->selectedItems().isEmpty())
            on_btDelPath_clicked();
    });

    // The menu key's event reaches the tree, a click's and a hover's its viewport.
    ui->twDupFile->installEventFilter(this);
    ui->twDupFile->viewport()->installEventFilter(this);
    m_pPicturePreview = new PicturePreview(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Qt also takes an action's key while the tool button of its menu has the
    // focus; a key acts on files only from inside the tree.
    if (event->type() == QEvent::Shortcut && m_lstTreeKeys.contains(static_cast<QAction*>(watched))) {
        const QWidget* focus = QApplication::focusWidget();
        if (!focus || (focus != ui->twDupFile && !ui->twDupFile->isAncestorOf(focus)))
            return true;
    }
    if (event->type() == QEvent::ContextMenu
        && (watched == ui->twDupFile || watched == ui->twDupFile->viewport())) {
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        QTreeWidgetItem* row = menuEvent->reason() == QContextMenuEvent::Keyboard
            ? ui->twDupFile->currentItem()
            : ui->twDupFile->itemAt(ui->twDupFile->viewport()->mapFromGlobal(menuEvent->globalPos()));
        if (row)
            showRowMenu(row, menuEvent->globalPos());
        return true;
    }
    if (watched == ui->twDupFile->viewport()) {
        if (event->type() == QEvent::ToolTip)
            return previewPicture(static_cast<QHelpEvent*>(event));
        if (event->type() == QEvent::Leave || event->type() == QEvent::Wheel)
            m_pPicturePreview->hide();
        else if (event->type() == QEvent::MouseMove && m_pPicturePreview->isShown())
            hidePreviewOffItsCell(static_cast<QMouseEvent*>(event)->pos());
    }
    return QMainWindow::eventFilter(watched, event);
}

// The name cell of a picture's row shows the picture; every other cell keeps its text tooltip.
bool MainWindow::previewPicture(const QHelpEvent* event)
{
    const QTreeWidgetItem* row = ui->twDupFile->itemAt(event->pos());
    const CFileInfo* info = ResultTree::fileInfoOf(row);
    if (!info || ui->twDupFile->columnAt(event->pos().x()) != ResultTree::NameColumn
        || !PicturePreview::isPicture(info->FileType)) {
        m_pPicturePreview->hide();
        return false;
    }
    m_pPicturePreview->showFor(info->pathBytes(), event->globalPos());
    return true;
}

void MainWindow::hidePreviewOffItsCell(const QPoint& pos)
{
    const CFileInfo* info = ResultTree::fileInfoOf(ui->twDupFile->itemAt(pos));
    if (!info || ui->twDupFile->columnAt(pos.x()) != ResultTree::NameColumn
        || info->pathBytes() != m_pPicturePreview->currentPath())
        m_pPicturePreview->hide();
}

// Only commands about the row itself: a click on one row must never remove
// other rows that happen to be checked.
void MainWindow::showRowMenu(QTreeWidgetItem* row, const QPoint& globalPos)
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("muRowMenu"));
    const bool isFile = ResultTree::fileInfoOf(row) != nullptr;
    QAction* open = menu.addAction(tr("打开文件"), this, [this, row] { openFileOf(row); });
    QAction* show = menu.addAction(tr("打开文件目录"), this, [this, row] { showFolderOf(row); });
    open->setEnabled(isFile);
    show->setEnabled(isFile);
    menu.addSeparator();
    menu.addAction(tr("保留此目录中的文件"), this, [this, row] {
        ui->twDupFile->setCurrentItem(row);
        on_muSelKeepFolder_clicked();
    });
    menu.exec(globalPos);
}

void MainWindow::openFileOf(const QTreeWidgetItem* row)
{
    if (const CFileInfo* info = ResultTree::fileInfoOf(row))
        Desktop::openFile(*info);
}

void MainWindow::showFolderOf(const QTreeWidgetItem* row)
{
    if (const CFileInfo* info = ResultTree::fileInfoOf(row))
        Desktop::showInFolder(*info);
}
