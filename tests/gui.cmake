# The windows, run offscreen.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(gui_tests gui_main.cpp catalogue_test.cpp watch_intro_test.cpp worker_test.cpp reader_test.cpp
                         list_box_test.cpp progress_numbers_test.cpp)
target_link_libraries(gui_tests PRIVATE quillbay_app qb_loopback_server Qt6::Test GTest::gtest)
gtest_discover_tests(gui_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
