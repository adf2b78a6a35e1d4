# The editor's impulse-response import (loadIrAs24Bit) on arbitrary file
# bytes, with the JUCE modules it reads through (juce_audio_formats' WAV and
# AIFF readers, juce_audio_basics, juce_core) compiled here under the same
# sanitizers, so an out-of-bounds write inside the framework's reader shows.
include(${HALVEX_SOURCE_DIR}/cmake/juce_library.cmake)
halvex_juce_library(fuzz_juce_audio_formats
    MODULES
        juce::juce_core
        juce::juce_audio_basics
        juce::juce_audio_formats
    DEFINITIONS
        JUCE_STANDALONE_APPLICATION=1
        JUCE_USE_MP3AUDIOFORMAT=0)
target_compile_options(fuzz_juce_audio_formats PRIVATE
    -fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)

halvex_fuzzer(ir_loading_fuzzer
    SOURCES
        tests/editor/ir_loading_fuzzer.cpp
        editor/ir_loading.cpp
        audio_file/regular_file.cpp
        audio_file/sample_packing.cpp
    LIBS fuzz_juce_audio_formats)
