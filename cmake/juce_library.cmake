# halvex_juce_library(NAME MODULES ... [DEFINITIONS ...]): a static library of
# the given JUCE modules, built with the settings every tree of this project
# uses (no web browser, no curl, no FLAC or Ogg Vorbis: Debian's JUCE leaves
# out its bundled codecs) plus DEFINITIONS; what links it compiles against
# the same definitions and include folders. JUCE's own sources are not ours
# to keep warning-free.
find_package(JUCE CONFIG REQUIRED)

function(halvex_juce_library name)
    cmake_parse_arguments(ARG "" "" "MODULES;DEFINITIONS" ${ARGN})
    add_library(${name} STATIC)
    target_link_libraries(${name} PRIVATE ${ARG_MODULES})
    target_compile_definitions(${name}
        PUBLIC
            JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
            JUCE_WEB_BROWSER=0
            JUCE_USE_CURL=0
            JUCE_USE_FLAC=0
            JUCE_USE_OGGVORBIS=0
            ${ARG_DEFINITIONS}
        INTERFACE
            $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
    target_include_directories(${name}
        INTERFACE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
    target_compile_options(${name} PRIVATE -w)
endfunction()
