# The bookshelf: its file, its rows, two programs writing it, and the news
# check against the sample sites (in-process server).
add_executable(shelf_tests shelf_test.cpp)
target_include_directories(shelf_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(shelf_tests PRIVATE quillbay_shelf quillbay_demo PkgConfig::HTTPLIB GTest::gtest_main)
gtest_discover_tests(shelf_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

# quillbay-cli shelf and export --update, as a subprocess against the sample sites.
if(TARGET qb_cli_runner)
  add_executable(shelf_cli_tests shelf_cli_test.cpp)
  target_include_directories(shelf_cli_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(shelf_cli_tests PRIVATE quillbay_core qb_cli_runner PkgConfig::LIBZIP GTest::gtest_main)
  gtest_discover_tests(shelf_cli_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endif()

# The shelf window with the catalogue and the reader, offscreen.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(shelf_gui_tests gui_main.cpp shelf_window_test.cpp)
target_include_directories(shelf_gui_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(shelf_gui_tests PRIVATE quillbay_app Qt6::Test GTest::gtest)
gtest_discover_tests(shelf_gui_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
