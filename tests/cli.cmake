# The command line, run as a program: the same copies and log lines as the
# window, its exit codes, stopping on a signal, and running without a display.
sortivo_add_test(test_cli test_cli.cpp windowdriver.h modalanswerer.h
    LINK sortivo_window DEFINITIONS SORTIVO_CLI="$<TARGET_FILE:sortivo-cli>")
add_dependencies(test_cli sortivo-cli)
target_link_libraries(test_cli PRIVATE ZLIB::ZLIB)
