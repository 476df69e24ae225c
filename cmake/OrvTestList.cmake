# Run after a suite binary is linked (cmake -P): asks it for its cases and
# writes the ctest file that registers them. Each group of cases is one ctest
# test and one process: a whole test suite ("Suite.*") by default, since
# starting a sanitized binary of the whole engine costs more than most of its
# cases; one case each ("Suite.Case") with PER_CASE=1, for binaries whose
# cases each run the real programs.
#
# EXECUTABLE, WORKING_DIRECTORY, OUTPUT, PER_CASE, TIMEOUT and COST (for one
# case: a group gets them once per case) and PROPERTIES (more test
# properties, "|" between the words) come in as -D definitions.
execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${WORKING_DIRECTORY}"
    TIMEOUT 60
    RESULT_VARIABLE status
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${status}):\n${listing}${errors}")
endif()

# One entry per group: its name and its number of cases.
set(groups "")
set(suite "")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
    # "Suite." or "Prefix/Suite.  # TypeParam = ..." opens a suite; "  Case"
    # or "  Case/0  # GetParam() = ..." is one of its cases.
    if(line MATCHES "^([^ #]+)\\.( +#.*)?$")
        set(suite "${CMAKE_MATCH_1}")
        if(suite MATCHES "(^|/)DISABLED_")
            set(suite "")
        endif()
    elseif(suite AND line MATCHES "^  ([^ #]+)")
        set(test_case "${CMAKE_MATCH_1}")
        if(test_case MATCHES "^DISABLED_")
            continue()
        endif()
        if(PER_CASE)
            list(APPEND groups "${suite}.${test_case}" 1)
        else()
            list(FIND groups "${suite}.*" at)
            if(at EQUAL -1)
                list(APPEND groups "${suite}.*" 1)
            else()
                math(EXPR count_at "${at} + 1")
                list(GET groups ${count_at} count)
                math(EXPR count "${count} + 1")
                list(REMOVE_AT groups ${count_at})
                list(INSERT groups ${count_at} ${count})
            endif()
        endif()
    endif()
endforeach()

string(REPLACE "|" ";" properties "${PROPERTIES}")
set(text "")
list(LENGTH groups length)
set(index 0)
while(index LESS length)
    list(GET groups ${index} name)
    math(EXPR index "${index} + 1")
    list(GET groups ${index} count)
    math(EXPR index "${index} + 1")
    # Without timings of its own (a fresh clone) ctest starts the costliest
    # first, so that a long group does not run alone at the end.
    if(NOT COST)
        set(COST 1)
    endif()
    math(EXPR cost "${COST} * ${count}")
    set(more " COST ${cost}")
    if(TIMEOUT)
        math(EXPR timeout "${TIMEOUT} * ${count}")
        string(APPEND more " TIMEOUT ${timeout}")
    endif()
    if(PER_CASE)
        # A case that calls GTEST_SKIP shows as skipped, not passed.
        string(APPEND more " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
    endif()
    foreach(property IN LISTS properties)
        string(APPEND more " [==[${property}]==]")
    endforeach()
    string(APPEND text "add_test([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${name}]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]${more})\n")
endwhile()
file(WRITE "${OUTPUT}" "${text}")
