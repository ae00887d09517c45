# Tests of the platform layer: dialogs and their test queues, skins, tool-tip
# timing, the list box, tray, browser hook and hot key. Most run offscreen; the
# cases that need an X server run apart on the xcb platform, one at a time
# (they grab keys on the one display and press them with xdotool).
# scripts/test.sh gives them Xvfb with a window manager that has a tray; by
# hand: DISPLAY=:99 QT_QPA_PLATFORM=xcb tests/platform_tests --gtest_filter='HotKeyX11.*:*RealTray'
add_executable(platform_tests platform_test.cpp)
target_link_libraries(platform_tests PRIVATE quillbay_desktop GTest::gtest X11::X11 PkgConfig::XCB)
set(QB_X11_CASES "HotKeyX11.*:TrayTest.ShowsAndHidesOnARealTray:TrayTest.IconShowsInsideItsTraySlotAtOnce")
gtest_discover_tests(platform_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     TEST_FILTER "-${QB_X11_CASES}"
                     PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
gtest_discover_tests(platform_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     TEST_FILTER "${QB_X11_CASES}"
                     PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb" RESOURCE_LOCK x11_display LABELS x11)
