# Fonts and the Debian package. Included at the end of tests/CMakeLists.txt.

# Every text of the form and of the catalogue has its glyphs; the test also
# runs itself once with fontconfig limited to DejaVu and expects the Chinese
# texts to fail there.
sortivo_add_test(test_fonts test_fonts.cpp
    LINK sortivo_window DEFINITIONS SORTIVO_MESSAGES_HEADER="${CMAKE_SOURCE_DIR}/texts/messages.h"
                SORTIVO_CAPTIONS_HEADER="${CMAKE_SOURCE_DIR}/app/captions.h")

# The package is made from what the build made, then validated, installed,
# started from its menu entry under Xvfb, used for a search and purged.
add_test(NAME package_build COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target package)
set_tests_properties(package_build PROPERTIES FIXTURES_SETUP sortivo_deb RUN_SERIAL TRUE
                                              TIMEOUT 1800)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE SORTIVO_DEB_ARCH
                OUTPUT_STRIP_TRAILING_WHITESPACE)
add_test(NAME package_install
  COMMAND ${SORTIVO_XVFB_RUN}
          bash ${CMAKE_CURRENT_SOURCE_DIR}/package/test_package.sh
          ${CMAKE_BINARY_DIR}/sortivo_${PROJECT_VERSION}_${SORTIVO_DEB_ARCH}.deb
          ${CMAKE_CURRENT_SOURCE_DIR}/data/faces ${CMAKE_BINARY_DIR}/package-test)
set_tests_properties(package_install PROPERTIES FIXTURES_REQUIRED sortivo_deb RUN_SERIAL TRUE
                                                TIMEOUT 900 SKIP_RETURN_CODE 77)
