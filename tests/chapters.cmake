# Tests of category harvesting and chapter-list harvesting.

# The cutters on hand-written pages: the core library alone.
add_executable(chapter_cut_tests chapter_cut_test.cpp category_cut_test.cpp)
target_link_libraries(chapter_cut_tests PRIVATE quillbay_core GTest::gtest_main)
gtest_discover_tests(chapter_cut_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

# HarvestChapterList and HarvestCategories against the pages of
# tests/fixtures/chapters/<site>/ on the loopback server.
if(TARGET qb_loopback_server)
  add_executable(chapter_harvest_tests chapter_harvest_test.cpp)
  target_compile_definitions(chapter_harvest_tests PRIVATE
                             QB_CHAPTER_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures/chapters")
  target_link_libraries(chapter_harvest_tests PRIVATE quillbay_net qb_loopback_server GTest::gtest_main)
  gtest_discover_tests(chapter_harvest_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endif()

# The 多玩 contents harvest cutting its page while it arrives over a real
# connection (pieces, a transfer cut short and tried again), against the one
# walk over the whole page.
add_executable(duowan_contents_stream_tests duowan_contents_stream_test.cpp)
target_link_libraries(duowan_contents_stream_tests PRIVATE quillbay_net qb_scripted_server GTest::gtest_main)
gtest_discover_tests(duowan_contents_stream_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
