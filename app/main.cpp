#include <QApplication>

#include "app/application.h"
#include "app/widget.h"
#include "run/frontdesk.h"

using namespace sortivo;

int main(int argc, char *argv[]) {
    prepareProcess();
    QApplication application(argc, argv);
    prepareApplication(application);
    Widget window;
    // Smaller screens get a smaller picture area, so the log stays on screen.
    window.fitToScreen();
    window.show();
    return application.exec();
}
