# The JUCE modules, compiled once into one static library that the device link, the editor
# and every test program link: the same modules and the same settings in every tree that
# includes this file, whichever subsystems that tree builds.
find_package(JUCE CONFIG REQUIRED)
find_package(ZLIB REQUIRED)

add_library(halvex_juce_link STATIC)
target_link_libraries(halvex_juce_link
    PRIVATE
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
    PUBLIC
        juce::juce_recommended_config_flags
        # Debian's JUCE leaves out its bundled image and zip codecs.
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
        ZLIB::ZLIB)
target_compile_definitions(halvex_juce_link
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_ALSA=1
        JUCE_JACK=1
        JUCE_JACK_CLIENT_NAME="HalvexYev"
        JUCE_PLUGINHOST_VST3=0
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_PLUGINHOST_LV2=0
        JUCE_MODAL_LOOPS_PERMITTED=0
    INTERFACE
        $<TARGET_PROPERTY:halvex_juce_link,COMPILE_DEFINITIONS>)
target_include_directories(halvex_juce_link
    INTERFACE $<TARGET_PROPERTY:halvex_juce_link,INCLUDE_DIRECTORIES>)
# JUCE's own module sources are not ours to keep warning-free.
target_compile_options(halvex_juce_link PRIVATE -w)
set_target_properties(halvex_juce_link PROPERTIES
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
