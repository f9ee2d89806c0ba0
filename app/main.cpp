/*
 * Decides whether the command line can be answered at once or the window has to open. A status
 * from answerWithoutWindow ends the process before a QApplication exists; an empty optional lets
 * main go on to set up the process, application and window, in that order. The event loop's result
 * becomes the exit status.
 */
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/application.h"
#include "app/widget.h"
#include "run/frontdesk.h"

using namespace sortivo;

namespace {

bool given(int argc, char *argv[], std::initializer_list<const char *> names) {
    for (int i = 1; i < argc; ++i)
        for (const char *name : names)
            if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

bool isSet(const char *variable) {
    const char *value = std::getenv(variable);
    // A variable set to the empty string counts as unset.
    return value && *value;
}

// What needs no window: --help and --version print and end, and without a
// display the program says so instead of Qt aborting.
std::optional<int> answerWithoutWindow(int argc, char *argv[]) {
    if (given(argc, argv, {"--help", "-h"})) {
        std::printf(
            "Usage: sortivo\n"
            "Copies every photo of a person from a photo folder into an output folder,\n"
            "in a window: choose the folders and a reference photo, then start.\n"
            "To search from a terminal or a script, use sortivo-cli (sortivo-cli --help).\n");
        return EXIT_SUCCESS;
    }
    if (given(argc, argv, {"--version", "-v"})) {
        std::printf("sortivo %s\n", SORTIVO_VERSION);
        return EXIT_SUCCESS;
    }
    // A platform the user names, such as offscreen, may need no display, so naming one skips the
    // check below.
    const bool platformChosen = isSet("QT_QPA_PLATFORM") || given(argc, argv, {"-platform"});
    if (!platformChosen && !isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY")) {
        std::fprintf(stderr,
                     "sortivo: no display to open the window on (neither DISPLAY nor "
                     "WAYLAND_DISPLAY is set).\n"
                     "To search without a window, use sortivo-cli (sortivo-cli --help).\n");
        return EXIT_FAILURE;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char *argv[]) {
    // Tests whether a status is present, not its value: EXIT_SUCCESS is 0 and still ends the
    // program here.
    if (const auto status = answerWithoutWindow(argc, argv)) return *status;
    prepareProcess();
    QApplication application(argc, argv);
    prepareApplication(application);
    // Built after the names are set, because its constructor already reads QSettings.
    Widget window;
    // Smaller screens get a smaller picture area, so the log stays on screen.
    window.fitToScreen();
    window.show();
    return application.exec();
}
