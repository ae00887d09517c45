# The rule-file engine: selectors of each kind, addresses, charsets, the
# loader and its table of bad rule files, the cutters of each stage on the
# example sites of fixtures/rules/, and the safety rows.
add_executable(rules_tests
  rules/cut_test.cpp
  rules/selector_test.cpp
  rules/load_test.cpp
  rules/safety_test.cpp
  rules/url_charset_test.cpp
  rules/row_scan_test.cpp
)
target_link_libraries(rules_tests PRIVATE quillbay_rules GTest::gtest_main)
target_include_directories(rules_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(rules_tests PRIVATE QB_RULES_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures/rules"
                                               QB_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
gtest_discover_tests(rules_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES TEST_PREFIX "Rules.")
# The JSON Schema beside docs/site-rules.md against the documented examples,
# the fixture rules and rules the loader refuses (Debian's python3-jsonschema).
add_test(NAME RuleSchema.ExamplesPassAndBadRulesFail
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/rules/check_schema.py ${CMAKE_SOURCE_DIR})

# A rule file's site through quillbay-cli on a loopback server (fixtures/rulesite/).
if(TARGET qb_loopback_server)
  add_executable(rule_site_cli_tests rule_site_cli_test.cpp)
  target_include_directories(rule_site_cli_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(rule_site_cli_tests PRIVATE quillbay_core qb_loopback_server qb_cli_runner PkgConfig::HTTPLIB GTest::gtest_main)
  target_compile_definitions(rule_site_cli_tests PRIVATE QB_RULESITE_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures/rulesite")
  add_dependencies(rule_site_cli_tests quillbay-cli)
  gtest_discover_tests(rule_site_cli_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endif()

# `quillbay-cli site test` on the loopback rule site, and search and the exports of the demo's rule sites.
if(TARGET qb_loopback_server)
  add_executable(rule_site_test_cli_tests rule_site_test_cli_test.cpp)
  target_include_directories(rule_site_test_cli_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(rule_site_test_cli_tests PRIVATE quillbay_core quillbay_demo qb_loopback_server qb_cli_runner
                        PkgConfig::LIBZIP PkgConfig::HTTPLIB GTest::gtest_main)
  target_compile_definitions(rule_site_test_cli_tests PRIVATE QB_RULESITE_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures/rulesite")
  add_dependencies(rule_site_test_cli_tests quillbay-cli)
  gtest_discover_tests(rule_site_test_cli_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endif()
# A rule site's own pace (site.pace) on a loopback server.
add_executable(rule_site_pace_tests rules/rule_site_pace_test.cpp)
target_link_libraries(rule_site_pace_tests PRIVATE quillbay_rules quillbay_net PkgConfig::HTTPLIB GTest::gtest_main)
gtest_discover_tests(rule_site_pace_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES TEST_PREFIX "Rules.")

# A rule site's contents over pages through the real client on a loopback server.
add_executable(rule_contents_walk_tests rules/rule_contents_walk_test.cpp)
target_link_libraries(rule_contents_walk_tests PRIVATE quillbay_rules quillbay_net PkgConfig::HTTPLIB GTest::gtest_main)
gtest_discover_tests(rule_contents_walk_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES TEST_PREFIX "Rules.")
