# The bundled sample sites, fetched and cut by the program's own harvests over
# the loopback interface.
if(TARGET quillbay_demo)
  add_executable(demo_sites_tests demo_sites_test.cpp)
  target_link_libraries(demo_sites_tests PRIVATE quillbay_demo quillbay_net PkgConfig::HTTPLIB GTest::gtest_main)
  gtest_discover_tests(demo_sites_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endif()
