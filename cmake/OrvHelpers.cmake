# Adds every subfolder of the current source folder that has a CMakeLists.txt,
# so a new area joins the build without editing a shared list.
function(orv_add_all_subdirectories)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    foreach(child IN LISTS children)
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# orv_add_test(NAME name SOURCES a.cpp b.cpp LIBS lib1 lib2 [ENVIRONMENT "K=V" ...] [LABELS l ...])
# A GoogleTest executable registered with ctest, test by test.
function(orv_add_test)
    cmake_parse_arguments(T "" "NAME;WORKING_DIRECTORY" "SOURCES;LIBS;ENVIRONMENT;LABELS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock Threads::Threads)
    target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
    set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_compile_definitions(${T_NAME} PRIVATE ORV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ORV_PRODUCTION_DIR="${ORV_PRODUCTION_DIR}")
    if(NOT T_WORKING_DIRECTORY)
        set(T_WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    endif()
    # Every suite plays sound on the silent device unless it asks otherwise.
    if(NOT T_ENVIRONMENT MATCHES "ORVUM_AUDIO=")
        list(APPEND T_ENVIRONMENT "ORVUM_AUDIO=silent")
    endif()
    # The environment is compiled into the binary: gtest_discover_tests writes
    # list-valued properties as separate words, so ctest kept only the first
    # entry of an ENVIRONMENT list and dropped the properties after it.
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
    list(LENGTH T_LABELS label_count)
    if(label_count GREATER 0)
        list(GET T_LABELS 0 label)
        gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 WORKING_DIRECTORY ${T_WORKING_DIRECTORY}
            PROPERTIES LABELS ${label})
    else()
        gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
    endif()
endfunction()
