#include <QApplication>

#include "app/widget.h"
#include "faces/facedescriptor.h"

int main(int argc, char *argv[]) {
    useSingleBlasThread();
    QApplication application(argc, argv);
    Widget window;
    window.show();
    return application.exec();
}
