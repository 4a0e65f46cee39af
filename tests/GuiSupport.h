#pragma once

#include <functional>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>

#include "shell/MainWindow.h"

// Answers the modal dialogs a slot opens, so no test waits on a person.
// Each dialog that appears is recorded (title and text) and then handled:
// message boxes get the next queued answer (OK when none is queued), file
// dialogs get the next queued path (cancelled when none is queued).
class ModalWatcher : public QObject
{
public:
    struct Seen
    {
        QString title;
        QString text;
        QString kind;
    };

    ModalWatcher()
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, &ModalWatcher::poll);
        m_timer.start();
    }

    void answer(QMessageBox::StandardButton button) { m_buttons << button; }
    void choosePath(const QString& path) { m_paths << path; }

    QList<Seen> seen;

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == m_last)
            return;
        m_last = modal;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen.append({box->windowTitle(), box->text(), QStringLiteral("message")});
            const QMessageBox::StandardButton button =
                m_buttons.isEmpty() ? QMessageBox::Ok : m_buttons.takeFirst();
            QAbstractButton* target = box->button(button);
            if (!target)
                target = box->button(QMessageBox::Ok);
            if (target)
                target->click();
            else
                box->reject();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            seen.append({dialog->windowTitle(), QString(), QStringLiteral("file")});
            if (m_paths.isEmpty()) {
                dialog->reject();
            } else {
                const QString path = m_paths.takeFirst();
                dialog->selectFile(path);
                if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    edit->setText(path);
                // accept() is protected in QFileDialog; call it through the public base.
                static_cast<QDialog*>(dialog)->accept();
            }
        } else if (auto* other = qobject_cast<QDialog*>(modal)) {
            seen.append({other->windowTitle(), QString(), QStringLiteral("dialog")});
            other->reject();
        }
    }

    QTimer m_timer;
    QPointer<QWidget> m_last;
    QList<QMessageBox::StandardButton> m_buttons;
    QStringList m_paths;
};
