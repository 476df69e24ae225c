# Fuzzes the HLSL compiler for SECONDS seconds from the core shaders, in
# libFuzzer's fork mode: glslang's parser ends a fuzzing process on some
# sources (the reason compile() runs it in a helper program), and the run
# goes on past those. Each input that ended one is then replayed through
# compile() (ORV_FUZZ_GUARDED=1), where it must fail with an error line.
# Arguments: FUZZER, WHAT, WORK, SECONDS, MAX_LEN, DICT (HLSL's words).
file(REMOVE_RECURSE ${WORK})
set(corpus ${WORK}/corpus)
set(crashes ${WORK}/crashes)
file(MAKE_DIRECTORY ${corpus} ${crashes})
execute_process(COMMAND ${CMAKE_COMMAND} -E env ORV_FUZZ_WRITE_SEEDS=${corpus} ${FUZZER} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${WHAT} seeds could not be written")
endif()
execute_process(COMMAND ${FUZZER} -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1
                        -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048 -max_len=${MAX_LEN} -dict=${DICT}
                        -artifact_prefix=${crashes}/ ${corpus}
                WORKING_DIRECTORY ${WORK}
                OUTPUT_FILE ${WORK}/fuzz.log ERROR_FILE ${WORK}/fuzz.log
                RESULT_VARIABLE rc)
# Fork mode ends with 1 when it went past crashes: those are judged below.
file(GLOB found ${crashes}/*)
list(LENGTH found count)
if(NOT rc EQUAL 0 AND NOT (rc EQUAL 1 AND count GREATER 0))
    message(FATAL_ERROR "${WHAT} fuzzer failed (${rc}); its log is ${WORK}/fuzz.log")
endif()
message(STATUS "${WHAT} fuzzer: ${count} inputs ended a fuzzing process; each replayed through the helper program")
if(count GREATER 0)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ORV_FUZZ_GUARDED=1 ${FUZZER} ${found}
                    WORKING_DIRECTORY ${WORK}
                    OUTPUT_FILE ${WORK}/replay.log ERROR_FILE ${WORK}/replay.log
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "an input that ended the ${WHAT} fuzzer was not refused with a line through the helper "
                            "program (${rc}); the inputs are in ${crashes}, the replay's log is ${WORK}/replay.log")
    endif()
endif()
