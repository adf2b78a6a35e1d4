# The editor's impulse-response import (loadIrAs24Bit) on arbitrary file
# bytes, with the JUCE modules it reads through (juce_audio_formats' WAV and
# AIFF readers, juce_audio_basics, juce_core) compiled here under the same
# sanitizers, so an out-of-bounds write inside the framework's reader shows.
find_package(JUCE CONFIG REQUIRED)
add_library(fuzz_juce_audio_formats STATIC)
target_link_libraries(fuzz_juce_audio_formats
    PRIVATE
        juce::juce_core
        juce::juce_audio_basics
        juce::juce_audio_formats)
target_compile_definitions(fuzz_juce_audio_formats
    PUBLIC
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        JUCE_STANDALONE_APPLICATION=1
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_USE_MP3AUDIOFORMAT=0
        JUCE_USE_CURL=0
        JUCE_WEB_BROWSER=0
    INTERFACE
        $<TARGET_PROPERTY:fuzz_juce_audio_formats,COMPILE_DEFINITIONS>)
target_include_directories(fuzz_juce_audio_formats
    INTERFACE $<TARGET_PROPERTY:fuzz_juce_audio_formats,INCLUDE_DIRECTORIES>)
target_compile_options(fuzz_juce_audio_formats PRIVATE -w
    -fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)

halvex_fuzzer(ir_loading_fuzzer
    SOURCES
        tests/editor/ir_loading_fuzzer.cpp
        editor/ir_loading.cpp
        editor/logic/regular_file.cpp
        audio_file/sample_packing.cpp
    LIBS fuzz_juce_audio_formats)
