/*
 * Installs the message handler before the window's form makes its automatic connections.
 */
#include <QApplication>

#include "shell/MainWindow.h"
#include "shell/MessageFilter.h"

int main(int argc, char* argv[])
{
    MessageFilter::install();
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    return app.exec();
}
