# Tests of the platform layer: dialogs and their test queues, skins, tool-tip
# timing, the list box, tray, browser hook and hot key. They run offscreen; the
# cases that need an X server skip there and are run by hand under Xvfb:
#   DISPLAY=:99 QT_QPA_PLATFORM=xcb tests/platform_tests --gtest_filter='HotKeyX11*:*RealTray*'
add_executable(platform_tests platform_test.cpp)
target_link_libraries(platform_tests PRIVATE quillbay_desktop GTest::gtest X11::X11 PkgConfig::XCB)
gtest_discover_tests(platform_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
