# One GoogleTest executable per subsystem. Included by the main tree, which
# registers each test with ctest (PROPERTIES are added to every test of the
# suite), and by the sanitize tree, which runs each suite as one ctest test of
# the main tree and so skips the discovery.
set(HALVEX_FIXTURES_DIR ${CMAKE_CURRENT_LIST_DIR}/fixtures)
include(GoogleTest)

function(halvex_add_test_suite name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
        HALVEX_FIXTURES_DIR="${HALVEX_FIXTURES_DIR}"
        HALVEX_BIN_DIR="${HALVEX_BIN_DIR}"
        HALVEX_TRAINER_DIR="${HALVEX_TRAINER_DIR}")
    if(NOT HALVEX_SANITIZED)
        gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 120
            PROPERTIES TIMEOUT 1200 ${ARG_PROPERTIES})
    endif()
endfunction()
