# Hostile input: folder names as the file system sees them, and the reference
# photo chosen without a window. Copying and listing are tested in
# test_copyphoto and test_photolist.
sortivo_add_test(test_folders test_folders.cpp)
sortivo_add_test(test_referencephoto test_referencephoto.cpp testfiles.h)
find_package(ZLIB REQUIRED)
target_link_libraries(test_referencephoto PRIVATE ZLIB::ZLIB)
