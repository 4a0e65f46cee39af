/*
 * Builds the main window's widgets and layouts, names them and sets their texts. setupUi() goes
 * from the upper panel, with folders and criteria, to the lower one, with buttons and result tree,
 * and on to the status bar; then it sets the texts and finally connects slots by object name. The
 * window reaches the widgets through the public pointers, which hold nothing usable until
 * setupUi() has run. Qt's parent objects and layouts own what is created here, so this class
 * deletes nothing.
 */
#pragma once

#include <QCheckBox>
#include <QCoreApplication>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QSpacerItem>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>

#include "results/ResultTree.h"

namespace Ui {

// The main window's widget tree, written in the form the designer tool
// generates so that object names drive the slot connections.
class MainWindow
{
public:
    QWidget* wg0;
    QVBoxLayout* verticalLayout_2;
    QWidget* wg1;
    QVBoxLayout* verticalLayout_3;
    QHBoxLayout* hbl1;
    // The folders to search, one path per row. A search saves the text of every row, selected or
    // not.
    QListWidget* lwPathList;
    QVBoxLayout* vbl1;
    // While this is checked, cbFileSizeIsSame is checked and locked too, since files of equal
    // content have equal size.
    QCheckBox* cbFullContentIsSame;
    QCheckBox* cbFileSizeIsSame;
    QCheckBox* cbFileTypeIsSame;
    QCheckBox* cbFileNameIsSame;
    QCheckBox* cbCreationTimeIsSame;
    QCheckBox* cbLastWriteTimeIsSame;
    // showFilterState() replaces its text and tooltip according to the filter in force.
    QPushButton* btFilter;
    QHBoxLayout* hbl2;
    QLabel* lbPath;
    QLineEdit* lePath;
    QToolButton* btSelPath;
    QPushButton* btAddPath;
    QPushButton* btDelPath;
    QWidget* wg2;
    QGridLayout* gridLayout_3;
    QGridLayout* gl1;
    QHBoxLayout* hbl3;
    // Start and stop work as a pair: startWorker() disables this one and enables btStopFind, so a
    // second click can't start a second search.
    QPushButton* btStartFind;
    QPushButton* btStopFind;
    // This button, tbDelFile and tbExportResult get no menu here. MainWindow::setupKeys() looks up
    // actions in their menus by text, so the menus have to be in place before it runs.
    QToolButton* tbSelFile;
    QToolButton* tbDelFile;
    QToolButton* tbExportResult;
    QToolButton* tbFileLocation;
    QToolButton* tbExplorerFile;
    // Not a QObject, so it has no parent; the layout it is added to owns it.
    QSpacerItem* horizontalSpacer;
    QToolButton* tbAbout;
    QTreeWidget* twDupFile;
    QStatusBar* sbBar;
    QWidget* wgStatusFigures;
    QHBoxLayout* hblStatusFigures;
    QLabel* lbProgress;
    QLabel* lbSelInfo;

    void setupUi(QMainWindow* window)
    {
        // A name the caller has already given the window is kept.
        if (window->objectName().isEmpty())
            window->setObjectName(QStringLiteral("MainWindow"));
        window->resize(969, 700);
        QFont font;
        font.setFamily(QStringLiteral("微软雅黑"));
        font.setPointSize(10);
        window->setFont(font);

        wg0 = new QWidget(window);
        wg0->setObjectName(QStringLiteral("wg0"));
        verticalLayout_2 = new QVBoxLayout(wg0);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));

        wg1 = new QWidget(wg0);
        wg1->setObjectName(QStringLiteral("wg1"));
        // The fixed height leaves all extra height of the window to the result panel, wg2.
        wg1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        verticalLayout_3 = new QVBoxLayout(wg1);
        verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));

        // Created without a parent; addLayout() further down hands it to the panel's layout, which
        // then owns it.
        hbl1 = new QHBoxLayout();
        hbl1->setObjectName(QStringLiteral("hbl1"));
        lwPathList = new QListWidget(wg1);
        lwPathList->setObjectName(QStringLiteral("lwPathList"));
        // Each click toggles one row without clearing the others, so several folders can be
        // removed in one go.
        lwPathList->setSelectionMode(QAbstractItemView::MultiSelection);
        lwPathList->setSelectionRectVisible(false);
        // Every row is one line of text: sizing them all from the first keeps
        // the list from shaping every path's text, which for a path of a
        // million characters took seconds.
        lwPathList->setUniformItemSizes(true);
        hbl1->addWidget(lwPathList);

        vbl1 = new QVBoxLayout();
        vbl1->setObjectName(QStringLiteral("vbl1"));
        // The boxes appear in the order of these calls. The name given here is also what ties this
        // box to on_cbFullContentIsSame_stateChanged(), so the two have to be renamed together.
        cbFullContentIsSame = addCheckBox(wg1, vbl1, QStringLiteral("cbFullContentIsSame"));
        cbFileSizeIsSame = addCheckBox(wg1, vbl1, QStringLiteral("cbFileSizeIsSame"));
        cbFileTypeIsSame = addCheckBox(wg1, vbl1, QStringLiteral("cbFileTypeIsSame"));
        cbFileNameIsSame = addCheckBox(wg1, vbl1, QStringLiteral("cbFileNameIsSame"));
        cbCreationTimeIsSame = addCheckBox(wg1, vbl1, QStringLiteral("cbCreationTimeIsSame"));
        cbLastWriteTimeIsSame = addCheckBox(wg1, vbl1, QStringLiteral("cbLastWriteTimeIsSame"));
        // Made without addFixedButton(), so that it can grow to the width of the column.
        btFilter = new QPushButton(wg1);
        btFilter->setObjectName(QStringLiteral("btFilter"));
        vbl1->addWidget(btFilter);
        hbl1->addLayout(vbl1);
        verticalLayout_3->addLayout(hbl1);

        hbl2 = new QHBoxLayout();
        hbl2->setObjectName(QStringLiteral("hbl2"));
        lbPath = new QLabel(wg1);
        lbPath->setObjectName(QStringLiteral("lbPath"));
        lbPath->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        hbl2->addWidget(lbPath);
        lePath = new QLineEdit(wg1);
        lePath->setObjectName(QStringLiteral("lePath"));
        lePath->setMinimumHeight(24);
        hbl2->addWidget(lePath);
        btSelPath = new QToolButton(wg1);
        btSelPath->setObjectName(QStringLiteral("btSelPath"));
        btSelPath->setMinimumHeight(28);
        hbl2->addWidget(btSelPath);
        btAddPath = addFixedButton(wg1, hbl2, QStringLiteral("btAddPath"));
        btDelPath = addFixedButton(wg1, hbl2, QStringLiteral("btDelPath"));
        verticalLayout_3->addLayout(hbl2);
        verticalLayout_2->addWidget(wg1);

        wg2 = new QWidget(wg0);
        wg2->setObjectName(QStringLiteral("wg2"));
        wg2->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        gridLayout_3 = new QGridLayout(wg2);
        gridLayout_3->setObjectName(QStringLiteral("gridLayout_3"));
        gl1 = new QGridLayout();
        gl1->setObjectName(QStringLiteral("gl1"));
        hbl3 = new QHBoxLayout();
        hbl3->setObjectName(QStringLiteral("hbl3"));
        btStartFind = addFixedButton(wg2, hbl3, QStringLiteral("btStartFind"));
        btStopFind = addFixedButton(wg2, hbl3, QStringLiteral("btStopFind"));
        // There is no search to stop yet; startWorker() enables the button, and a click on it
        // disables it again.
        btStopFind->setEnabled(false);
        tbSelFile = addToolButton(wg2, hbl3, QStringLiteral("tbSelFile"), true);
        tbDelFile = addToolButton(wg2, hbl3, QStringLiteral("tbDelFile"), true);
        tbExportResult = addToolButton(wg2, hbl3, QStringLiteral("tbExportResult"), true);
        // Without a menu, this button and the next act on the click itself, through the slots
        // named after them.
        tbFileLocation = addToolButton(wg2, hbl3, QStringLiteral("tbFileLocation"), false);
        tbExplorerFile = addToolButton(wg2, hbl3, QStringLiteral("tbExplorerFile"), false);
        // Takes the spare width of the row, which pushes tbAbout to the right edge.
        horizontalSpacer = new QSpacerItem(80, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        hbl3->addItem(horizontalSpacer);
        tbAbout = addToolButton(wg2, hbl3, QStringLiteral("tbAbout"), true);
        gl1->addLayout(hbl3, 0, 0);

        twDupFile = new QTreeWidget(wg2);
        twDupFile->setObjectName(QStringLiteral("twDupFile"));
        twDupFile->setStyleSheet(QString());
        twDupFile->setLineWidth(2);
        twDupFile->setMidLineWidth(2);
        twDupFile->setColumnCount(ResultTree::ColumnCount);
        // Every row is one line: with one height for all, placing a row no
        // longer measures every row above it, which made a click deep in a
        // large group slow.
        twDupFile->setUniformRowHeights(true);
        gl1->addWidget(twDupFile, 1, 0);
        gridLayout_3->addLayout(gl1, 0, 0);
        verticalLayout_2->addWidget(wg2);
        window->setCentralWidget(wg0);

        sbBar = new QStatusBar(window);
        sbBar->setObjectName(QStringLiteral("sbBar"));
        window->setStatusBar(sbBar);
        // The live figures sit in one strip that the window places right of its own labels.
        wgStatusFigures = new QWidget(sbBar);
        wgStatusFigures->setObjectName(QStringLiteral("wgStatusFigures"));
        hblStatusFigures = new QHBoxLayout(wgStatusFigures);
        hblStatusFigures->setObjectName(QStringLiteral("hblStatusFigures"));
        // The layout's default margins would make the strip, and with it the status bar, taller.
        hblStatusFigures->setContentsMargins(0, 0, 0, 0);
        lbProgress = new QLabel(wgStatusFigures);
        lbProgress->setObjectName(QStringLiteral("lbProgress"));
        hblStatusFigures->addWidget(lbProgress);
        lbSelInfo = new QLabel(wgStatusFigures);
        lbSelInfo->setObjectName(QStringLiteral("lbSelInfo"));
        // Text with markup is shown as rich text, which a link needs; other text stays plain.
        lbSelInfo->setTextFormat(Qt::AutoText);
        lbSelInfo->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        // A link is reported through linkActivated, for on_lbSelInfo_linkActivated() to handle,
        // rather than opened outside the program.
        lbSelInfo->setOpenExternalLinks(false);
        hblStatusFigures->addWidget(lbSelInfo);

        retranslateUi(window);
        // Has to come after all widgets exist and carry their names: it finds the child
        // btStartFind for the slot on_btStartFind_clicked by that name. A slot without a matching
        // child only causes a warning, and its button would do nothing.
        QMetaObject::connectSlotsByName(window);
    }

    // Sets texts only, so it can run again after a change of language. That also puts the plain
    // text back on btFilter, so showFilterState() has to follow.
    void retranslateUi(QMainWindow* window)
    {
        window->setWindowTitle(tr("Vantrel重复文件清理"));
        cbFullContentIsSame->setText(tr("文件内容相同"));
        cbFileSizeIsSame->setText(tr("文件大小相同"));
        cbFileTypeIsSame->setText(tr("文件类型相同"));
        cbFileNameIsSame->setText(tr("文件名称相同"));
        cbCreationTimeIsSame->setText(tr("创建时间相同"));
        cbLastWriteTimeIsSame->setText(tr("修改时间相同"));
        btFilter->setText(tr("筛选…"));
        lbPath->setText(tr("文件路径："));
        btSelPath->setText(tr("<<"));
        btAddPath->setText(tr("添加路径"));
        btDelPath->setText(tr("删除路径"));
        btStartFind->setText(tr("开始查找"));
        btStopFind->setText(tr("停止查找"));
        tbSelFile->setText(tr("选择重复文件"));
        tbDelFile->setText(tr("处理选择文件"));
        tbExportResult->setText(tr("导出列表"));
        tbFileLocation->setText(tr("打开文件目录"));
        tbExplorerFile->setText(tr("打开文件"));
        tbAbout->setText(tr("关于"));
        // The texts are placed by ResultTree's column numbers, so they stay with their columns if
        // the order there changes.
        QTreeWidgetItem* header = twDupFile->headerItem();
        header->setText(ResultTree::PathColumn, tr("文件路径"));
        header->setText(ResultTree::NameColumn, tr("文件名称"));
        header->setText(ResultTree::SizeColumn, tr("文件大小"));
        header->setText(ResultTree::TypeColumn, tr("文件类型"));
        header->setText(ResultTree::CreationTimeColumn, tr("创建时间"));
        header->setText(ResultTree::WriteTimeColumn, tr("修改时间"));
        header->setText(ResultTree::MD5Column, tr("文件MD5"));
    }

private:
    // This class is no QObject and inherits no tr(). The context is the window class's name, so
    // both share one set of translations.
    static QString tr(const char* text)
    {
        return QCoreApplication::translate("MainWindow", text);
    }

    static QCheckBox* addCheckBox(QWidget* parent, QBoxLayout* layout, const QString& name)
    {
        auto* box = new QCheckBox(parent);
        box->setObjectName(name);
        layout->addWidget(box);
        return box;
    }

    // Keeps the button at its preferred width however wide the row gets. The parent owns it, and
    // its place in the row follows the order of the calls.
    static QPushButton* addFixedButton(QWidget* parent, QBoxLayout* layout, const QString& name)
    {
        auto* button = new QPushButton(parent);
        button->setObjectName(name);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        button->setMinimumHeight(28);
        layout->addWidget(button);
        return button;
    }

    static QToolButton* addToolButton(QWidget* parent, QBoxLayout* layout, const QString& name, bool withMenu)
    {
        auto* button = new QToolButton(parent);
        button->setObjectName(name);
        button->setMinimumHeight(28);
        if (withMenu) {
            // A press opens the menu at once, so the work hangs on the menu's actions, not on the
            // button.
            button->setPopupMode(QToolButton::InstantPopup);
            button->setToolButtonStyle(Qt::ToolButtonTextOnly);
            button->setArrowType(Qt::DownArrow);
        }
        layout->addWidget(button);
        return button;
    }
};

}
