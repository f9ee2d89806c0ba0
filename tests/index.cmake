# The face index. The test starts copies of itself to write one index from two
# processes at once and to write on a file-size limit.
sortivo_add_test(test_faceindex test_faceindex.cpp LINK sortivo_index)
