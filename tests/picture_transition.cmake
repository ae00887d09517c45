# The picture-transition widget: every style's frames and the timed run, offscreen.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(picture_transition_tests gui_main.cpp picture_transition_test.cpp)
target_link_libraries(picture_transition_tests PRIVATE quillbay_desktop Qt6::Test GTest::gtest)
target_include_directories(picture_transition_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
gtest_discover_tests(picture_transition_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
