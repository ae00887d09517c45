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

add_executable(chapter_fetch_tests chapter_fetch_test.cpp chapter_pages_test.cpp)
target_include_directories(chapter_fetch_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(chapter_fetch_tests PRIVATE quillbay_core GTest::gtest_main)
gtest_discover_tests(chapter_fetch_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

# The reader's read-ahead, "刷新" and the export through a logging server in front of the sample sites.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(fetch_gui_tests gui_main.cpp fetch_reader_test.cpp)
target_include_directories(fetch_gui_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(fetch_gui_tests PRIVATE quillbay_app qb_scripted_server Qt6::Test GTest::gtest)
gtest_discover_tests(fetch_gui_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

add_executable(cli_export_retry_tests cli_export_retry_test.cpp)
target_include_directories(cli_export_retry_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(cli_export_retry_tests PRIVATE quillbay_demo qb_scripted_server qb_cli_runner GTest::gtest_main)
gtest_discover_tests(cli_export_retry_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

# quillbay-cli chapters, page and export when a contents page or a chapter fails, and export stopped by Ctrl-C.
add_executable(cli_contents_tests cli_contents_test.cpp cli_export_interrupt_test.cpp cli_audit_test.cpp
                                  cli_find_test.cpp)
target_include_directories(cli_contents_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(cli_contents_tests PRIVATE quillbay_net quillbay_demo qb_scripted_server qb_cli_runner
                                                 nlohmann_json::nlohmann_json GTest::gtest_main)
gtest_discover_tests(cli_contents_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

# quillbay-cli export with several chapters fetched at once (fetch.concurrency).
add_executable(parallel_export_tests parallel_export_test.cpp)
target_include_directories(parallel_export_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(parallel_export_tests PRIVATE quillbay_demo qb_scripted_server qb_cli_runner GTest::gtest_main)
gtest_discover_tests(parallel_export_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

# The host's adapted pace on a fake clock, and the export's rate texts.
add_executable(pace_tests pace_test.cpp)
target_link_libraries(pace_tests PRIVATE quillbay_net GTest::gtest_main)
target_include_directories(pace_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
gtest_discover_tests(pace_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

# An export stopped with several requests in flight.
add_executable(cancel_inflight_tests cancel_inflight_test.cpp)
target_link_libraries(cancel_inflight_tests PRIVATE quillbay_net PkgConfig::HTTPLIB GTest::gtest_main)
target_include_directories(cancel_inflight_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
gtest_discover_tests(cancel_inflight_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

# The books the two sample rule sites share: one row in find, the faulty copy's
# audit, and the two chapter lists aligned.
add_executable(shared_books_tests shared_books_test.cpp)
target_include_directories(shared_books_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(shared_books_tests PRIVATE quillbay_net quillbay_demo qb_cli_runner
                                                 nlohmann_json::nlohmann_json GTest::gtest_main)
gtest_discover_tests(shared_books_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
