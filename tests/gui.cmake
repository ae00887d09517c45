# The windows, run offscreen.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(gui_tests gui_main.cpp catalogue_test.cpp watch_intro_test.cpp worker_test.cpp reader_test.cpp
                         list_box_test.cpp progress_numbers_test.cpp rule_sites_window_test.cpp
                         reader_audit_test.cpp background_test.cpp find_window_test.cpp)
target_link_libraries(gui_tests PRIVATE quillbay_app qb_loopback_server qb_scripted_server Qt6::Test GTest::gtest)
target_compile_definitions(gui_tests PRIVATE QB_RULESITE_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures/rulesite")
gtest_discover_tests(gui_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

# A chapter that is bad on one sample rule site shown from the other (its own
# program, as it loads the sample rule sites).
add_executable(reader_fallback_tests gui_main.cpp reader_fallback_test.cpp)
target_link_libraries(reader_fallback_tests PRIVATE quillbay_app Qt6::Test GTest::gtest)
target_include_directories(reader_fallback_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
gtest_discover_tests(reader_fallback_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

# 换源 in the reader on the books the sample rule sites share (its own program:
# it loads the sample rule sites, which stay registered for the whole run).
add_executable(switch_source_tests gui_main.cpp switch_source_test.cpp)
target_link_libraries(switch_source_tests PRIVATE quillbay_app Qt6::Test GTest::gtest)
target_include_directories(switch_source_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
gtest_discover_tests(switch_source_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
