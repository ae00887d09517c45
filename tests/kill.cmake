# Random kills of the command-line program and of the reader's position saves
# (scripts/kill_test.sh with its helper kill_probe): a hundred runs of each
# kind here; the `kill_test` target runs the full thousand.
add_executable(kill_probe support/kill_probe.cpp)
target_link_libraries(kill_probe PRIVATE quillbay_core PkgConfig::LIBZIP)

foreach(kind books positions exports)
  add_test(NAME KillTest.${kind}
           COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/kill_test.sh --build ${CMAKE_BINARY_DIR} 100 ${kind})
  set_tests_properties(KillTest.${kind} PROPERTIES LABELS kill TIMEOUT 280)
endforeach()

add_custom_target(kill_test
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/kill_test.sh --build ${CMAKE_BINARY_DIR} 1000
  DEPENDS quillbay-cli kill_probe
  USES_TERMINAL
  COMMENT "1000 random kills each of books, position saves and exports")
