# The bundled skins' list colours.
add_executable(skin_tests skin_contrast_test.cpp)
target_compile_definitions(skin_tests PRIVATE QB_SKIN_FOLDER="${CMAKE_SOURCE_DIR}/resources/skins")
target_link_libraries(skin_tests PRIVATE GTest::gtest_main)
gtest_discover_tests(skin_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
