# The windows on screens of two sizes at three scale factors: one run of the
# same tests per screen, each on its own offscreen screen.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(window_tests screen_main.cpp placement_test.cpp)
target_link_libraries(window_tests PRIVATE quillbay_app Qt6::Test GTest::gtest)
target_include_directories(window_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
foreach(size 1600x1000 1280x720)
  foreach(scale 1 1.5 2)
    gtest_discover_tests(window_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES TEST_SUFFIX ".${size}@${scale}"
                         PROPERTIES ENVIRONMENT "QB_SCREEN=${size}@${scale}")
  endforeach()
endforeach()
