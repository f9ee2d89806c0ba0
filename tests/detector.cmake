# The own face detector against OpenCV, rectangle for rectangle; the other
# cascades it is checked with come from the same Debian package as the
# search's cascade.
get_filename_component(SORTIVO_CASCADE_DIR ${SORTIVO_CASCADE_SOURCE} DIRECTORY)
sortivo_add_test(test_cascade_detector test_cascade_detector.cpp
    LINK sortivo_faces DEFINITIONS SORTIVO_CASCADE_DIR="${SORTIVO_CASCADE_DIR}")
# OpenCV runs several times on every image: allow a slow, shared machine.
set_tests_properties(test_cascade_detector PROPERTIES TIMEOUT 1800)

# The detector benchmark runs briefly on fixture photos so that it cannot rot;
# it fails only when a list differs from OpenCV's, never on its figures.
add_test(NAME bench_detector_smoke
         COMMAND bench_detector --smoke ${CMAKE_CURRENT_SOURCE_DIR}/data/faces
         WORKING_DIRECTORY ${SORTIVO_RUN_DIR})
