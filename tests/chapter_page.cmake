# The reader's chapter pages and appearance: the core library alone. The
# chapter pages are served from tests/fixtures/pages_cut/ by a context that
# reads the files.
add_executable(chapter_page_tests chapter_page_test.cpp)
target_compile_definitions(chapter_page_tests PRIVATE
                           QB_PAGES_CUT_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures/pages_cut")
target_include_directories(chapter_page_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(chapter_page_tests PRIVATE quillbay_core GTest::gtest_main)
gtest_discover_tests(chapter_page_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

add_executable(appearance_tests appearance_test.cpp)
target_include_directories(appearance_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(appearance_tests PRIVATE quillbay_core GTest::gtest_main)
gtest_discover_tests(appearance_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

# The options kept beside FontAndColor.web (ReaderOptions.txt).
add_executable(reader_options_tests reader_options_test.cpp)
target_include_directories(reader_options_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(reader_options_tests PRIVATE quillbay_core GTest::gtest_main)
gtest_discover_tests(reader_options_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
