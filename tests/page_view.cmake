# The reader's page view: the page normaliser, loading, text size, scrolling,
# off-screen pictures, links and remote pictures, run offscreen. With
# QB_PAGE_VIEW_SHOTS=DIR in the environment the look test also writes its
# pictures of the fixture pages to DIR, for comparing them by eye with a browser's.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(page_view_tests gui_main.cpp page_view_test.cpp)
target_link_libraries(page_view_tests PRIVATE quillbay_desktop qb_loopback_server Qt6::Test GTest::gtest)
target_include_directories(page_view_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(page_view_tests PRIVATE QB_PAGE_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/pages")
gtest_discover_tests(page_view_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
