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

# The installed folder is for every user of the machine, whatever the installing user's umask:
# folders 0755, programs and libraries 0755, other files 0644.
set(TREVIK_INSTALL_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(TREVIK_INSTALL_PROGRAM_PERMISSIONS ${TREVIK_INSTALL_DIRECTORY_PERMISSIONS})
set(TREVIK_INSTALL_FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# Folders an install() rule makes on its way to a file (leaflet/images).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${TREVIK_INSTALL_DIRECTORY_PERMISSIONS})

# The install makes the program folder and any missing folder above it itself, before any other
# rule, and opens each to every user: cmake would make them with the umask (0700 under umask 077).
# A folder that was there already (/opt, a folder the user made) keeps the mode its owner gave it.
# Declared before the subdirectories, so it runs first.
install(CODE [[
    set(trevik_destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    get_filename_component(trevik_destination "${trevik_destination}" ABSOLUTE)
    set(trevik_missing)
    while(NOT EXISTS "${trevik_destination}" AND NOT IS_SYMLINK "${trevik_destination}")
        list(PREPEND trevik_missing "${trevik_destination}")
        get_filename_component(trevik_parent "${trevik_destination}" DIRECTORY)
        if(trevik_parent STREQUAL trevik_destination)
            break()
        endif()
        set(trevik_destination "${trevik_parent}")
    endwhile()
    foreach(trevik_folder IN LISTS trevik_missing)
        file(MAKE_DIRECTORY "${trevik_folder}")
        file(CHMOD "${trevik_folder}" DIRECTORY_PERMISSIONS
             OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endforeach()
]])

# trevik_shipped(target): a program or library of the folder the product ships as. It finds its
# neighbours (libplat_com.so, nivora.so) through $ORIGIN alone, never through the build tree, so
# that build/bin, a copy of it and an install run alike; `cmake --install` puts it into the folder.
function(trevik_shipped target)
    set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${target}
        RUNTIME DESTINATION . PERMISSIONS ${TREVIK_INSTALL_PROGRAM_PERMISSIONS}
        LIBRARY DESTINATION . PERMISSIONS ${TREVIK_INSTALL_PROGRAM_PERMISSIONS})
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
