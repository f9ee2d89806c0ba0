# The translations: complete and true to their sources, the Chinese sentences
# as they always read, the language chosen by the locale, the command line's
# log in the language chosen.
sortivo_add_test(test_translations test_translations.cpp
    LINK sortivo_run
    DEFINITIONS ${SORTIVO_TRANSLATION_TEST_DEFINITIONS} SORTIVO_CLI="$<TARGET_FILE:sortivo-cli>")
add_dependencies(test_translations sortivo-cli translations catalogue_for_lupdate)

# The window in English and in Chinese: one program, run under each locale.
sortivo_add_test(test_window_language test_window_language.cpp modalanswerer.h windowdriver.h
    LINK sortivo_window CASES english chinese)
add_dependencies(test_window_language translations)
set_tests_properties(test_window_language_english PROPERTIES ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;QT_QPA_PLATFORMTHEME=;LC_ALL=;LANGUAGE=;LC_MESSAGES=;LANG=en_US.UTF-8;LC_CTYPE=C.UTF-8")
set_tests_properties(test_window_language_chinese PROPERTIES ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;QT_QPA_PLATFORMTHEME=;LC_ALL=;LANGUAGE=;LC_MESSAGES=;LANG=zh_CN.UTF-8;LC_CTYPE=C.UTF-8")
# The English help page lies beside the test programs, as beside the program.
configure_file(${CMAKE_SOURCE_DIR}/packaging/help_en.html ${SORTIVO_TEST_BIN_DIR}/help_en.html
               COPYONLY)
