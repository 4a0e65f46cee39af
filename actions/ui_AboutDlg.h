/*
 * Builds the about dialog's widgets and fills in their texts. setupUi must run first, once per
 * dialog: it creates the widgets as children of the dialog, which then owns and deletes them. It
 * ends by calling retranslateUi, which only sets texts and can therefore run again after a
 * language change. The contact details come from ProductInfo, while the wording around them passes
 * through the translator.
 */
#pragma once

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QTextEdit>

#include "actions/ProductInfo.h"

namespace Ui {

// The about dialog's widgets, placed at fixed positions.
class AboutDlg
{
public:
    // These pointers are unset until setupUi has run, and they dangle once the dialog is gone.
    QLabel* lb1;
    QLabel* lb2;
    QLabel* lb4;
    QTextEdit* teCopyright;

    void setupUi(QDialog* dialog)
    {
        // A name the caller has already given is kept.
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QStringLiteral("AboutDlg"));
        // The size leaves a margin of 9 around the lowest widget: the text box ends at 10 + 421 =
        // 431 across and 140 + 211 = 351 down.
        dialog->resize(440, 360);

        lb1 = new QLabel(dialog);
        lb1->setObjectName(QStringLiteral("lb1"));
        lb1->setGeometry(QRect(10, 10, 81, 91));
        lb1->setPixmap(QPixmap(QStringLiteral(":/pic/favicon.ico")));

        lb2 = new QLabel(dialog);
        lb2->setObjectName(QStringLiteral("lb2"));
        lb2->setGeometry(QRect(100, 30, 331, 21));

        lb4 = new QLabel(dialog);
        lb4->setObjectName(QStringLiteral("lb4"));
        lb4->setGeometry(QRect(10, 100, 421, 31));
        // Lets the label open the link itself; without it a click would only emit linkActivated.
        lb4->setOpenExternalLinks(true);

        teCopyright = new QTextEdit(dialog);
        teCopyright->setObjectName(QStringLiteral("teCopyright"));
        teCopyright->setEnabled(true);
        teCopyright->setGeometry(QRect(10, 140, 421, 211));
        QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        policy.setHorizontalStretch(0);
        policy.setVerticalStretch(0);
        // Carried over from the current policy, which the next call replaces as a whole.
        policy.setHeightForWidth(teCopyright->sizePolicy().hasHeightForWidth());
        teCopyright->setSizePolicy(policy);
        teCopyright->setReadOnly(true);

        // Has to follow the creation of the widgets, as it dereferences all of them.
        retranslateUi(dialog);
        // Matches slots by object name, so the children must have been named before this point.
        QMetaObject::connectSlotsByName(dialog);
    }

    void retranslateUi(QDialog* dialog)
    {
        dialog->setWindowTitle(tr("关于 Vantrel重复文件清理"));
        lb1->setText(QString());
        lb2->setText(tr("Vantrel重复文件清理 v1.0"));
        const QString home = QString::fromLatin1(ProductInfo::HomePage);
        // arg replaces both %1 marks, making the address the link's target as well as its visible
        // text.
        lb4->setText(tr("主页： ") + QStringLiteral("<a href=\"%1\">%1</a>").arg(home));
        teCopyright->setHtml(notice());
    }

private:
    static QString tr(const char* text)
    {
        // The context must equal the one in the translation files, or the source text is shown
        // untranslated.
        return QCoreApplication::translate("AboutDlg", text);
    }

    // Texts are inserted without HTML escaping, so a translation containing < or & is read as
    // markup.
    static QString notice()
    {
        // arg returns a new string, so this template stays intact and serves several paragraphs.
        const QString paragraph = QStringLiteral(
            "<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px;"
            " -qt-block-indent:0; text-indent:0px;\">%1</p>\n");
        // The trimmed call below binds to the last paragraph alone and removes its closing line
        // break.
        return QStringLiteral(
                   "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
                   "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
                   "p, li { white-space: pre-wrap; }\n"
                   "</style></head><body style=\" font-family:'SimSun'; font-size:9pt; font-weight:400;"
                   " font-style:normal;\">\n")
            + paragraph.arg(tr("操作前请做好数据备份，数据无价，请谨慎操作。"))
            + QStringLiteral("<p style=\"-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px;"
                             " margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;\"><br /></p>\n")
            + paragraph.arg(tr("邮箱：") + QLatin1String(ProductInfo::Email))
            + paragraph.arg(tr("QQ：") + QLatin1String(ProductInfo::MessagingNumber)).trimmed()
            + QStringLiteral("</body></html>");
    }
};

}
