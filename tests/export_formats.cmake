# The one-file exports of a book (EPUB 3, plain text).
# Core: pages served from memory; the archive read back with libzip, every
# XML document parsed with libxml2.
# The pictures' check runs epubcheck too (found below).
find_program(QB_JAVA java)
find_file(QB_EPUBCHECK_JAR epubcheck.jar PATHS /usr/share/java NO_DEFAULT_PATH)
add_executable(export_formats_tests export_formats_test.cpp)
target_include_directories(export_formats_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(export_formats_tests PRIVATE QB_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures"
                                                        QB_JAVA="${QB_JAVA}" QB_EPUBCHECK_JAR="${QB_EPUBCHECK_JAR}")
target_link_libraries(export_formats_tests PRIVATE quillbay_core PkgConfig::LIBZIP PkgConfig::LIBXML2 GTest::gtest_main)
gtest_discover_tests(export_formats_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

# The streaming zip writer of the EPUB, read back with libzip.
add_executable(zip_stream_tests zip_stream_test.cpp)
target_link_libraries(zip_stream_tests PRIVATE quillbay_core PkgConfig::LIBZIP GTest::gtest_main)
gtest_discover_tests(zip_stream_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

# Each sample site's test book over real HTTP, checked by epubcheck (run with
# java, as the Debian package installs it without a launcher of its own).
add_executable(export_formats_demo_tests export_formats_demo_test.cpp)
target_include_directories(export_formats_demo_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(export_formats_demo_tests PRIVATE QB_JAVA="${QB_JAVA}"
                                                             QB_EPUBCHECK_JAR="${QB_EPUBCHECK_JAR}")
target_link_libraries(export_formats_demo_tests PRIVATE quillbay_net quillbay_demo PkgConfig::LIBZIP GTest::gtest_main)
gtest_discover_tests(export_formats_demo_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

# quillbay-cli export --format, as a subprocess.
if(TARGET qb_cli_runner)
  add_executable(export_formats_cli_tests export_formats_cli_test.cpp)
  target_include_directories(export_formats_cli_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(export_formats_cli_tests PRIVATE quillbay_core qb_cli_runner GTest::gtest_main)
  gtest_discover_tests(export_formats_cli_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endif()

# A chapter that fails borrowed from another source of the book (the sample
# rule sites behind a scripted server), in every format, and export --fill.
if(TARGET qb_cli_runner)
  add_executable(cli_fallback_tests cli_fallback_test.cpp)
  target_include_directories(cli_fallback_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(cli_fallback_tests PRIVATE QB_JAVA="${QB_JAVA}" QB_EPUBCHECK_JAR="${QB_EPUBCHECK_JAR}")
  target_link_libraries(cli_fallback_tests PRIVATE quillbay_demo qb_scripted_server qb_cli_runner PkgConfig::LIBZIP
                                                   GTest::gtest_main)
  gtest_discover_tests(cli_fallback_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endif()

# The reader's menu items, offscreen.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(export_formats_gui_tests gui_main.cpp export_formats_gui_test.cpp)
target_include_directories(export_formats_gui_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(export_formats_gui_tests PRIVATE quillbay_app Qt6::Test GTest::gtest)
gtest_discover_tests(export_formats_gui_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

# The reader's place after an export, on a real X server with a window manager
# (scripts/test.sh gives it Xvfb and icewm), one at a time on the display.
add_executable(export_window_tests gui_main.cpp export_window_test.cpp)
target_include_directories(export_window_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(export_window_tests PRIVATE quillbay_app Qt6::Test GTest::gtest)
gtest_discover_tests(export_window_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb" RESOURCE_LOCK x11_display LABELS x11)

# Every row of the export formats' table, on a tiny book served from memory.
add_executable(export_table_tests export_table_test.cpp)
target_include_directories(export_table_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(export_table_tests PRIVATE quillbay_core GTest::gtest_main)
gtest_discover_tests(export_table_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

# quillbay-cli export --format for every row of the table, as a subprocess.
if(TARGET qb_cli_runner)
  add_executable(export_table_cli_tests export_table_cli_test.cpp)
  target_include_directories(export_table_cli_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(export_table_cli_tests PRIVATE quillbay_core qb_cli_runner GTest::gtest_main)
  gtest_discover_tests(export_table_cli_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endif()
