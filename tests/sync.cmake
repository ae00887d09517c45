# The sync of the reading places against a real WebDAV server (Apache httpd
# with mod_dav, started by the tests on 127.0.0.1), in process and through
# quillbay-cli sync, including random kills of the command line.
add_library(qb_dav_server STATIC support/dav_server.cpp)
target_include_directories(qb_dav_server PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qb_dav_server PUBLIC qb_cli_runner GTest::gtest)

add_executable(sync_tests sync_test.cpp shelf_sync_test.cpp)
target_link_libraries(sync_tests PRIVATE quillbay_sync quillbay_shelf_sync qb_dav_server GTest::gtest_main)
target_include_directories(sync_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
gtest_discover_tests(sync_tests DISCOVERY_TIMEOUT 60)

add_executable(sync_cli_tests sync_cli_test.cpp)
target_link_libraries(sync_cli_tests PRIVATE quillbay_sync qb_dav_server GTest::gtest_main)
target_include_directories(sync_cli_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(sync_cli_tests PRIVATE QB_CLI_PATH_FOR_TESTS="$<TARGET_FILE:quillbay-cli>")
add_dependencies(sync_cli_tests quillbay-cli)
gtest_discover_tests(sync_cli_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 280)
# A thousand kill -9 runs instead of the suite's two hundred.
add_custom_target(sync_kill_test
  COMMAND ${CMAKE_COMMAND} -E env QB_SYNC_KILL_RUNS=1000 $<TARGET_FILE:sync_cli_tests>
          --gtest_filter=SyncCliTest.KillNineDuringSyncsNeverLosesAPlaceOrBreaksAFile
  DEPENDS sync_cli_tests quillbay-cli
  USES_TERMINAL
  COMMENT "1000 kill -9 runs of quillbay-cli sync")

# The catalogue window's 同步 menu, run offscreen.
add_executable(sync_window_tests gui_main.cpp sync_window_test.cpp)
target_link_libraries(sync_window_tests PRIVATE quillbay_app qb_dav_server Qt6::Test GTest::gtest)
target_include_directories(sync_window_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
gtest_discover_tests(sync_window_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

# The password in a real Secret Service (a private D-Bus session with
# gnome-keyring, started by the test): QtKeychain on one side, libsecret on the other.
add_executable(sync_secret_tests sync_secret_test.cpp)
target_link_libraries(sync_secret_tests PRIVATE quillbay_sync_keychain qb_dav_server Qt6::Core GTest::gtest)
target_include_directories(sync_secret_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(sync_secret_tests PRIVATE QB_CLI_PATH_FOR_TESTS="$<TARGET_FILE:quillbay-cli>")
add_dependencies(sync_secret_tests quillbay-cli)
gtest_discover_tests(sync_secret_tests DISCOVERY_TIMEOUT 60)

# The reader's sync hooks on the sample sites, offscreen.
add_executable(sync_reader_tests gui_main.cpp sync_reader_test.cpp)
target_link_libraries(sync_reader_tests PRIVATE quillbay_app qb_dav_server Qt6::Test GTest::gtest)
target_include_directories(sync_reader_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
gtest_discover_tests(sync_reader_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
