# orv_add_subdirectories(a b ...): adds exactly the listed subfolders. A
# subfolder with a CMakeLists.txt that is not listed stops the configure
# step, so a new area can never be left out of the build unnoticed.
function(orv_add_subdirectories)
    foreach(child IN LISTS ARGN)
        add_subdirectory(${child})
    endforeach()
    file(GLOB listed RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
    foreach(file IN LISTS listed)
        get_filename_component(child ${file} DIRECTORY)
        if(NOT child IN_LIST ARGN)
            message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${child} has a CMakeLists.txt but is not listed")
        endif()
    endforeach()
endfunction()

# orv_test_paths(target): ORV_SOURCE_DIR, ORV_PRODUCTION_DIR and
# ORV_TEST_BINARY_DIR for a test binary's sources (tests/support/TestPaths.h,
# included first into each), defined in one generated source. A path in a
# compile definition would make every source of the binary differ from one
# clone to the next, and miss ccache in each.
function(orv_test_paths target)
    set(paths_source ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths.cpp)
    configure_file(${CMAKE_SOURCE_DIR}/tests/support/TestPaths.cpp.in ${paths_source} @ONLY)
    target_sources(${target} PRIVATE ${paths_source})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
    target_compile_options(${target} PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/support/TestPaths.h)
    orv_test_warnings(${target})
endfunction()

# orv_test_cases(target LIBS...): an object library of test sources, for
# suites that run the same cases on the client's and on the server's engine
# (which differ only in what is linked): compiled once, linked into both
# binaries by their SOURCES $<TARGET_OBJECTS:target>.
function(orv_test_cases target)
    cmake_parse_arguments(C "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${target} OBJECT ${C_SOURCES})
    target_link_libraries(${target} PRIVATE ${C_LIBS} GTest::gtest GTest::gmock)
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
    target_compile_options(${target} PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/support/TestPaths.h)
    orv_test_warnings(${target})
endfunction()

# orv_test_warnings(target): GCC's optimiser under AddressSanitizer warns of
# std::regex's own members as maybe uninitialised (a false alarm inside the
# standard library the tests use); the other builds keep the warning.
function(orv_test_warnings target)
    if(ORV_SANITIZE MATCHES "address" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
    endif()
endfunction()

# orv_discover_tests(target WORKING_DIRECTORY dir [PER_CASE] [COST n] [TIMEOUT s] [PROPERTIES ...])
# Registers a GoogleTest binary's cases with ctest once it is linked: each
# test suite as one ctest test named "Suite.*" (one process for its cases),
# or each case as "Suite.Case" with PER_CASE. COST and TIMEOUT are a case's;
# a group has them once per case.
function(orv_discover_tests target)
    cmake_parse_arguments(D "PER_CASE" "WORKING_DIRECTORY;COST;TIMEOUT" "PROPERTIES" ${ARGN})
    set(base ${CMAKE_CURRENT_BINARY_DIR}/${target}_ctest)
    string(REPLACE ";" "|" properties "${D_PROPERTIES}")
    add_custom_command(TARGET ${target} POST_BUILD
        BYPRODUCTS ${base}_tests.cmake
        COMMAND ${CMAKE_COMMAND} -D EXECUTABLE=$<TARGET_FILE:${target}> -D WORKING_DIRECTORY=${D_WORKING_DIRECTORY}
                -D OUTPUT=${base}_tests.cmake -D PER_CASE=${D_PER_CASE} -D COST=${D_COST} -D TIMEOUT=${D_TIMEOUT}
                "-DPROPERTIES=${properties}" -P ${CMAKE_SOURCE_DIR}/cmake/OrvTestList.cmake
        VERBATIM)
    file(WRITE ${base}_include.cmake
        "if(EXISTS \"${base}_tests.cmake\")\n"
        "    include(\"${base}_tests.cmake\")\n"
        "else()\n"
        "    add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()

# orv_add_test(NAME name SOURCES a.cpp b.cpp LIBS lib1 lib2 [ENVIRONMENT "K=V" ...] [LABELS l ...] [COST n]
#              [PER_CASE])
# A GoogleTest executable registered with ctest (orv_discover_tests). COST
# starts long suites first when ctest has no timings of its own yet (a fresh
# clone), so that they do not run alone at the end of a parallel run.
function(orv_add_test)
    cmake_parse_arguments(T "PER_CASE" "NAME;WORKING_DIRECTORY;COST" "SOURCES;LIBS;ENVIRONMENT;LABELS" ${ARGN})
    set(T_PER_CASE_FLAG "")
    if(T_PER_CASE)
        set(T_PER_CASE_FLAG PER_CASE)
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock Threads::Threads)
    # A suite under AddressSanitizer starts a quarter faster as a fixed-address
    # executable: a position-independent one has millions of its sanitizer
    # records relocated at every start, and a binary starts once for each suite.
    if(ORV_SANITIZE MATCHES "address")
        target_link_options(${T_NAME} PRIVATE -no-pie)
    endif()
    target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
    set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    orv_test_paths(${T_NAME})
    if(NOT T_WORKING_DIRECTORY)
        set(T_WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    endif()
    # Every suite plays sound on the silent device unless it asks otherwise.
    if(NOT T_ENVIRONMENT MATCHES "ORVUM_AUDIO=")
        list(APPEND T_ENVIRONMENT "ORVUM_AUDIO=silent")
    endif()
    # The environment is compiled into the binary: a suite run by hand meets
    # the same environment as under ctest.
    set(items "")
    foreach(entry IN LISTS T_ENVIRONMENT)
        string(APPEND items "\"${entry}\", ")
    endforeach()
    set(ORV_TEST_ENVIRONMENT_ITEMS "${items}")
    set(environment_source ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_environment.cpp)
    configure_file(${CMAKE_SOURCE_DIR}/tests/support/TestEnvironment.cpp.in ${environment_source} @ONLY)
    target_sources(${T_NAME} PRIVATE ${environment_source})
    # One label reaches ctest (a list would arrive as separate words too):
    # "gl" where given, as the sanitizer pass selects by it, else the first.
    if("gl" IN_LIST T_LABELS)
        set(T_LABELS gl)
    endif()
    set(properties "")
    list(LENGTH T_LABELS label_count)
    if(label_count GREATER 0)
        list(GET T_LABELS 0 label)
        list(APPEND properties LABELS ${label})
    endif()
    orv_discover_tests(${T_NAME} WORKING_DIRECTORY ${T_WORKING_DIRECTORY} COST "${T_COST}" ${T_PER_CASE_FLAG}
        PROPERTIES ${properties})
endfunction()

# orv_unity_build(size): compiles the C++ sources of every target below the
# repository's root size at a time, each group one translation unit that
# includes them. A cold build is mostly the compiler parsing the same large
# headers (the standard library, GoogleTest, the engine's own) once a source;
# a group parses them once. The groups include their sources by a path
# relative to the group, so they read the same in every clone and ccache
# serves them from any. A source that must not share a unit (one that
# changes what the headers after it declare) carries the source property
# ORV_UNITY_APART and is compiled on its own, as is one with flags of its own.
function(orv_unity_targets directory out)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(children DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(child IN LISTS children)
        orv_unity_targets(${child} more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(orv_unity_build size)
    orv_unity_targets(${CMAKE_SOURCE_DIR} targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
            continue()
        endif()
        get_target_property(sources ${target} SOURCES)
        get_target_property(source_dir ${target} SOURCE_DIR)
        get_target_property(binary_dir ${target} BINARY_DIR)
        set(members "")
        foreach(source IN LISTS sources)
            if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(cpp|cc)$")
                continue()
            endif()
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE)
            # Only the repository's own sources: generated ones stay apart.
            cmake_path(IS_PREFIX CMAKE_SOURCE_DIR ${source} NORMALIZE in_repository)
            cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${source} NORMALIZE in_build)
            if(NOT in_repository OR in_build)
                continue()
            endif()
            # A source with flags of its own keeps them by being compiled alone.
            set(apart OFF)
            foreach(property IN ITEMS ORV_UNITY_APART COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS
                    INCLUDE_DIRECTORIES)
                get_source_file_property(value ${source} TARGET_DIRECTORY ${target} ${property})
                if(value)
                    set(apart ON)
                endif()
            endforeach()
            if(apart)
                continue()
            endif()
            list(APPEND members ${source})
        endforeach()
        # A target's lone source gets a group too: a source shared with a
        # grouped target in the same folder is not compiled by itself there.
        set(group 0)
        set(text "")
        set(count 0)
        set(grouped "")
        list(LENGTH members total)
        set(index 0)
        foreach(source IN LISTS members)
            set(unity ${binary_dir}/${target}_unity_${group}.cpp)
            file(RELATIVE_PATH relative ${binary_dir} ${source})
            string(APPEND text "#include \"${relative}\"\n")
            math(EXPR count "${count} + 1")
            math(EXPR index "${index} + 1")
            if(count EQUAL size OR index EQUAL total)
                file(CONFIGURE OUTPUT ${unity} CONTENT "${text}")
                list(APPEND grouped ${unity})
                math(EXPR group "${group} + 1")
                set(text "")
                set(count 0)
            endif()
        endforeach()
        if(grouped)
            target_sources(${target} PRIVATE ${grouped})
            set_source_files_properties(${members} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
        endif()
    endforeach()
endfunction()
