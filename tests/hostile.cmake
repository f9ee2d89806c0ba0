# Hostile input: folder names as the file system sees them, and the reference
# photo chosen without a window. Copying and listing are tested in
# test_copyphoto and test_photolist.
sortivo_add_test(test_folders test_folders.cpp LINK sortivo_run)
sortivo_add_test(test_referencephoto test_referencephoto.cpp testfiles.h
    LINK sortivo_reference sortivo_texts)
find_package(ZLIB REQUIRED)
target_link_libraries(test_referencephoto PRIVATE ZLIB::ZLIB)
# A window search that things happen to while it runs (the stored face
# replaced while paused, a photo replaced by a FIFO, the photo folder
# removed), driven through the real window; sortivo-cli takes part.
foreach(case keep-face fifo folder-gone)
  add_test(NAME e2e_search_guard_${case}
    COMMAND ${SORTIVO_XVFB_RUN}
            bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/e2e_search_guard.sh ${SORTIVO_RUN_DIR}
            ${CMAKE_CURRENT_SOURCE_DIR}/data/faces ${CMAKE_BINARY_DIR}/e2e ${case})
  set_tests_properties(e2e_search_guard_${case} PROPERTIES RUN_SERIAL TRUE TIMEOUT 400)
endforeach()
# No program or module built here looks for libraries in the folder it is
# started from, and a library planted there is not loaded.
add_test(NAME runpath_check
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_runpath.sh ${CMAKE_BINARY_DIR}
          ${CMAKE_CXX_COMPILER} $<TARGET_FILE:sortivo-cli> $<TARGET_FILE:sortivo>
          $<TARGET_FILE:sortivo_hog_avx2>)
# A settings file that is a FIFO neither stops the real window from opening
# nor is replaced; a regular one is read and written as ever.
foreach(case fifo organisation-fifo regular)
  add_test(NAME e2e_settings_${case}
    COMMAND ${SORTIVO_XVFB_RUN}
            bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/e2e_settings.sh ${SORTIVO_RUN_DIR}
            ${CMAKE_BINARY_DIR}/e2e ${case})
  set_tests_properties(e2e_settings_${case} PROPERTIES RUN_SERIAL TRUE TIMEOUT 120)
endforeach()
