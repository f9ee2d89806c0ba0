#include <malloc.h>

#include <QApplication>

#include "app/application.h"
#include "app/widget.h"
#include "faces/facedescriptor.h"
#include "run/folders.h"

namespace {

// Every photo needs an image buffer of tens of megabytes. By default glibc maps
// each one freshly and hands it back when the photo is done, which made decoding
// a 12-megapixel JPEG cost about 140 ms instead of 31 ms here. Keeping freed
// buffers for the next photo costs no more than the largest photo's memory.
void keepLargeBuffers() {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
}

}  // namespace

int main(int argc, char *argv[]) {
    fillHomeFromPasswordDatabase();
    keepLargeBuffers();
    useSingleBlasThread();
    QApplication application(argc, argv);
    prepareApplication(application);
    Widget window;
    // Smaller screens get a smaller picture area, so the log stays on screen.
    window.fitToScreen();
    window.show();
    return application.exec();
}
