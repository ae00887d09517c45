# The bundled sample sites, fetched and cut by the program's own harvests over
# the loopback interface.
if(TARGET quillbay_demo)
  add_executable(demo_sites_tests demo_sites_test.cpp)
  target_link_libraries(demo_sites_tests PRIVATE quillbay_demo quillbay_net PkgConfig::HTTPLIB GTest::gtest_main)
  gtest_discover_tests(demo_sites_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

  # Every kind of sample page through its site's driver, back to the book
  # data it was made from: the pages and the cutters share one page shape.
  add_executable(demo_round_trip_tests demo_round_trip_test.cpp)
  target_link_libraries(demo_round_trip_tests PRIVATE quillbay_demo quillbay_net GTest::gtest_main)
  gtest_discover_tests(demo_round_trip_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endif()

# The two sample sites read through bundled rule files, cut by the rule engine
# from the pages the demo server serves.
if(TARGET quillbay_demo AND TARGET quillbay_rules)
  add_executable(demo_rule_sites_tests demo_rule_sites_test.cpp)
  target_link_libraries(demo_rule_sites_tests PRIVATE quillbay_demo quillbay_rules PkgConfig::HTTPLIB GTest::gtest_main)
  target_compile_definitions(demo_rule_sites_tests PRIVATE QB_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(demo_rule_sites_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES TEST_PREFIX "DemoRuleSites.")
endif()
