# The page-turn sound as it is heard: played into the null sink of a real
# sound server and recorded from its monitor, with the windows on the real X
# server (scripts/test.sh starts a private PulseAudio server and Xvfb with
# icewm). One case at a time, and none beside the other cases on the X server
# (one lock for both): the recording hears everything the sink plays, and the
# reader cases start the program, which grabs the hot key.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(sound_tests sound_test.cpp)
target_link_libraries(sound_tests PRIVATE quillbay_app qb_loopback_server Qt6::Test GTest::gtest)
gtest_discover_tests(sound_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb" RESOURCE_LOCK x11_display LABELS sound)
