# The JUCE modules, compiled once into one static library that the device link, the editor
# and every test program link: the same modules and the same settings in every tree that
# includes this file, whichever subsystems that tree builds.
include(${CMAKE_CURRENT_LIST_DIR}/juce_library.cmake)
find_package(ZLIB REQUIRED)

halvex_juce_library(halvex_juce_link
    MODULES
        juce::juce_core
        juce::juce_events
        juce::juce_audio_basics
        juce::juce_audio_devices
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
        juce::juce_audio_formats
        juce::juce_audio_processors
        juce::juce_audio_utils
    DEFINITIONS
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_ALSA=1
        JUCE_JACK=1
        JUCE_JACK_CLIENT_NAME="HalvexYev"
        JUCE_PLUGINHOST_VST3=0
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_PLUGINHOST_LV2=0
        JUCE_MODAL_LOOPS_PERMITTED=0)
target_link_libraries(halvex_juce_link
    PUBLIC
        juce::juce_recommended_config_flags
        # Debian's JUCE leaves out its bundled image and zip codecs.
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
        ZLIB::ZLIB)
set_target_properties(halvex_juce_link PROPERTIES
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
