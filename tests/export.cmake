# The offline export of a book: the core library alone, pages served from memory.
add_executable(export_tests export_test.cpp)
target_include_directories(export_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(export_tests PRIVATE quillbay_core GTest::gtest_main)
gtest_discover_tests(export_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

# The runner that exports beside the reader window, against the bundled sample sites.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_executable(export_runner_tests gui_main.cpp export_runner_test.cpp)
target_include_directories(export_runner_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(export_runner_tests PRIVATE quillbay_gui quillbay_demo GTest::gtest)
gtest_discover_tests(export_runner_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
