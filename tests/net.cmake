# Tests of the HTTP client and of `quillbay-cli fetch` against a web server on
# 127.0.0.1 (tests/support/); no real host is contacted.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

add_library(qb_loopback_server STATIC support/loopback_server.cpp)
target_include_directories(qb_loopback_server PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(qb_loopback_server PUBLIC QB_NET_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures/net")
target_link_libraries(qb_loopback_server PRIVATE PkgConfig::HTTPLIB PUBLIC Threads::Threads)

add_executable(http_client_tests http_client_test.cpp)
target_link_libraries(http_client_tests PRIVATE quillbay_net qb_loopback_server GTest::gtest_main)
gtest_discover_tests(http_client_tests DISCOVERY_TIMEOUT 60)

# Runs the built program as a subprocess.
add_library(qb_cli_runner STATIC support/run_cli.cpp)
target_include_directories(qb_cli_runner PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(qb_cli_runner PRIVATE QB_CLI_PATH="$<TARGET_FILE:quillbay-cli>")
target_link_libraries(qb_cli_runner PUBLIC GTest::gtest)
add_dependencies(qb_cli_runner quillbay-cli)

add_executable(cli_fetch_tests cli_fetch_test.cpp)
target_link_libraries(cli_fetch_tests PRIVATE quillbay_core qb_loopback_server qb_cli_runner GTest::gtest_main)
gtest_discover_tests(cli_fetch_tests DISCOVERY_TIMEOUT 60)

# The notice: its cleaner and its fetch.
add_executable(notice_tests notice_test.cpp)
target_link_libraries(notice_tests PRIVATE quillbay_net qb_loopback_server GTest::gtest_main)
gtest_discover_tests(notice_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

# Public sites and the addresses of this machine and its local network.
add_executable(private_network_tests private_network_test.cpp)
target_link_libraries(private_network_tests PRIVATE quillbay_net qb_loopback_server GTest::gtest_main)
gtest_discover_tests(private_network_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
