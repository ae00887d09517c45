# Tests of the book-list page cutters and of the book-list update.

# The cutters on hand-written pages: the core library alone.
add_executable(booklist_cut_tests booklist_cut_test.cpp)
target_link_libraries(booklist_cut_tests PRIVATE quillbay_core GTest::gtest_main)
gtest_discover_tests(booklist_cut_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

# The update against tests/fixtures/booklist/<site>/ on the loopback server.
if(TARGET qb_loopback_server)
  add_executable(booklist_update_tests booklist_update_test.cpp)
  target_link_libraries(booklist_update_tests PRIVATE quillbay_net qb_loopback_server GTest::gtest_main)
  gtest_discover_tests(booklist_update_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

  # The shared steps' walks over paged stages, on a site declared in the test
  # and on real lists from the loopback server (several pages at once).
  add_executable(stage_walk_tests stage_walk_test.cpp)
  target_link_libraries(stage_walk_tests PRIVATE quillbay_net qb_loopback_server GTest::gtest_main)
  target_include_directories(stage_walk_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  gtest_discover_tests(stage_walk_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endif()
