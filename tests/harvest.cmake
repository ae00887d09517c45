# Tests of the introduction and search cutters, of fetching introductions into
# their cache files, and of `quillbay-cli intro` and `search`.

# The cutters on hand-written pages: the core library alone.
add_executable(harvest_cut_tests intro_cut_test.cpp search_cut_test.cpp)
target_link_libraries(harvest_cut_tests PRIVATE quillbay_core GTest::gtest_main)
gtest_discover_tests(harvest_cut_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

# The rest serves site pages from tests/fixtures/<site>/ on the loopback server.
if(TARGET qb_loopback_server)
  add_executable(intro_fetch_tests intro_fetch_test.cpp intro_cache_test.cpp)
  target_link_libraries(intro_fetch_tests PRIVATE quillbay_net qb_loopback_server GTest::gtest_main)
  gtest_discover_tests(intro_fetch_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

  # Runs the built program as a subprocess.
  add_executable(cli_harvest_tests cli_harvest_test.cpp)
  target_link_libraries(cli_harvest_tests PRIVATE quillbay_core qb_loopback_server qb_cli_runner GTest::gtest_main)
  gtest_discover_tests(cli_harvest_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

  add_executable(cli_demo_tests cli_demo_test.cpp)
  target_link_libraries(cli_demo_tests PRIVATE quillbay_core qb_cli_runner GTest::gtest_main)
  gtest_discover_tests(cli_demo_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endif()
