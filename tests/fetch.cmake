# Fetching that survives real sites: retries and the pace (against a scripted
# server), the chapter cache, bad chapters and the failed-export record, and
# the reader's read-ahead; with every key off the requests are those of before.
add_library(qb_scripted_server STATIC support/scripted_server.cpp)
target_include_directories(qb_scripted_server PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qb_scripted_server PRIVATE PkgConfig::HTTPLIB PUBLIC quillbay_core Threads::Threads)

add_executable(fetch_retry_tests fetch_retry_test.cpp)
target_link_libraries(fetch_retry_tests PRIVATE quillbay_net qb_scripted_server qb_loopback_server GTest::gtest_main)
target_include_directories(fetch_retry_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
gtest_discover_tests(fetch_retry_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

add_executable(chapter_fetch_tests chapter_fetch_test.cpp)
target_include_directories(chapter_fetch_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(chapter_fetch_tests PRIVATE quillbay_core GTest::gtest_main)
gtest_discover_tests(chapter_fetch_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
