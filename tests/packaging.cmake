# The program as it is installed and ended: the exit time of the real program
# (on the X server that scripts/test.sh starts), the desktop entry and the
# AppStream file checked by their validators, and the .deb built by CPack with
# its file list checked.

# Starts build/quillbay, closes its catalogue window and times the exit.
add_executable(exit_time_tests exit_time_test.cpp)
target_link_libraries(exit_time_tests PRIVATE quillbay_core quillbay_demo qb_loopback_server qb_cli_runner X11::X11
                      GTest::gtest_main)
target_include_directories(exit_time_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(exit_time_tests PRIVATE QB_PROGRAM_PATH="$<TARGET_FILE:quillbay>")
add_dependencies(exit_time_tests quillbay)
gtest_discover_tests(exit_time_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     PROPERTIES RESOURCE_LOCK x11_display LABELS x11)

# The desktop entry passes desktop-file-validate without a word (hints included).
add_test(NAME packaging.DesktopEntryValidates
         COMMAND sh -c "out=$(desktop-file-validate \"$1\" 2>&1); status=$?; echo \"$out\"; [ $status -eq 0 ] && [ -z \"$out\" ]"
                 sh ${CMAKE_SOURCE_DIR}/resources/org.quillbay.Quillbay.desktop)
add_test(NAME packaging.MetainfoValidates
         COMMAND appstreamcli validate --no-net ${CMAKE_SOURCE_DIR}/resources/org.quillbay.Quillbay.metainfo.xml)
# cpack -G DEB, then the package's file list, its dependencies, the files in it
# validated again, and its programs run from an unpacked copy.
add_test(NAME packaging.DebPackageHoldsWhatAnInstallNeeds
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/support/check_package.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
                 ${CMAKE_CURRENT_BINARY_DIR}/packaging-check)
set_tests_properties(packaging.DebPackageHoldsWhatAnInstallNeeds PROPERTIES TIMEOUT 120)
