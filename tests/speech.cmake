# Reading aloud against a real speech-dispatcher (scripts/test.sh starts one of
# its own with espeak-ng and points SPEECHD_ADDRESS at it), and the script
# shown and exported. Without SPEECHD_ADDRESS the speaking cases skip, unless
# QB_REQUIRE_SPEECH is set: then they fail. The reader cases speak into the
# one service: one at a time.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(speech_tests gui_main.cpp speech_test.cpp)
target_include_directories(speech_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(speech_tests PRIVATE quillbay_app Qt6::Test GTest::gtest)
gtest_discover_tests(speech_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" RESOURCE_LOCK speech_service LABELS speech)
if(TARGET qb_cli_runner)
  add_executable(script_cli_tests script_cli_test.cpp)
  target_include_directories(script_cli_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(script_cli_tests PRIVATE quillbay_core qb_cli_runner GTest::gtest_main)
  gtest_discover_tests(script_cli_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endif()
