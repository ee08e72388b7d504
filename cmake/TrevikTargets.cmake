# Shared target settings: warnings as errors for our own code, one test helper.

function(trevik_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
    target_compile_definitions(${target} PRIVATE
        TREVIK_MODEL_NAME="${TREVIK_MODEL_NAME}"
        TREVIK_UPDATER_NAME="${TREVIK_UPDATER_NAME}"
        TREVIK_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
        TREVIK_VERSION_MINOR=${PROJECT_VERSION_MINOR}
        TREVIK_VERSION_PATCH=${PROJECT_VERSION_PATCH}
        TREVIK_VERSION_TWEAK=${PROJECT_VERSION_TWEAK})
endfunction()

# trevik_shipped(target): a program or library of the folder the product ships as. It finds its
# neighbours (libplat_com.so, nivora.so) through $ORIGIN alone, never through the build tree, so
# that build/bin, a copy of it and an install run alike; `cmake --install` puts it into the folder.
function(trevik_shipped target)
    set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${target} RUNTIME DESTINATION . LIBRARY DESTINATION .)
endfunction()

# Every test program starts in tests/support/test_main.cpp, which sets the environment the tests
# rely on (time zone, headless Qt, WebEngine as root); CTest's ENVIRONMENT property cannot carry
# it through test discovery, whose property lists split at every semicolon.
add_library(trevik_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp)
target_link_libraries(trevik_test_main PUBLIC GTest::gtest)
target_include_directories(trevik_test_main PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(trevik_test_main PRIVATE
    TREVIK_TEST_BIN_DIR="${TREVIK_BIN_DIR}"
    TREVIK_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

# trevik_add_gtest(name SOURCES ... [LIBS ...] [LABELS unit|widget|web|slow ...] [TIMEOUT s]
#                  [SHARES_PROGRAM_FOLDER])
# Builds one GoogleTest executable and registers each of its tests with CTest.
# SHARES_PROGRAM_FOLDER: the tests write beside the test programs (the viewer keeps its language
# and settings files beside its executable), so CTest never runs two of them at once.
function(trevik_add_gtest name)
    cmake_parse_arguments(T "SHARES_PROGRAM_FOLDER" "TIMEOUT;LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT T_LABELS)
        set(T_LABELS unit)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_executable(${name} ${T_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
    target_link_libraries(${name} PRIVATE trevik_test_main GTest::gmock ${T_LIBS})
    trevik_warnings(${name})
    set(lock)
    if(T_SHARES_PROGRAM_FOLDER AND T_LOCK)
        message(FATAL_ERROR "${name}: one lock only (the discovery script would split a list)")
    elseif(T_SHARES_PROGRAM_FOLDER)
        set(lock RESOURCE_LOCK ${TREVIK_PROGRAM_FOLDER_LOCK})
    elseif(T_LOCK)
        set(lock RESOURCE_LOCK ${T_LOCK})
    endif()
    # Only single values go through PROPERTIES: the discovery script splits every list there, so
    # two labels would shift the pairs after them and drop the timeout and the lock.
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 120
        DISCOVERY_MODE PRE_TEST
        PROPERTIES TIMEOUT ${T_TIMEOUT} ${lock})
    # The labels are set once the tests are known: CTest reads this file after the discovered
    # tests (gtest_discover_tests lists them in ${name}_TESTS).
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_file}
        "if(NOT \"\${${name}_TESTS}\" STREQUAL \"\")\n"
        "    set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()

# The lock of SHARES_PROGRAM_FOLDER, for tests added with add_test that write beside the programs.
set(TREVIK_PROGRAM_FOLDER_LOCK program_folder_settings)
