# Writes a corpus of seeds, then runs a fuzzer on it for SECONDS seconds.
# Arguments: FUZZER, WHAT (the fuzzer's name in messages), WORK, SECONDS,
# MAX_LEN; the seeds from SEEDS (a program given the corpus folder), from the
# fuzzer itself when SEEDS is "self" (it writes them when ORV_FUZZ_WRITE_SEEDS
# names a folder), and the files listed in COPY; QUIET=OFF keeps the
# fuzzer's own output (by default it is discarded).
file(REMOVE_RECURSE ${WORK})
set(corpus ${WORK}/corpus)
file(MAKE_DIRECTORY ${corpus})
if(SEEDS STREQUAL "self")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ORV_FUZZ_WRITE_SEEDS=${corpus} ${FUZZER} RESULT_VARIABLE rc)
elseif(SEEDS)
    execute_process(COMMAND ${SEEDS} ${corpus} RESULT_VARIABLE rc)
else()
    set(rc 0)
endif()
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${WHAT} seeds could not be written")
endif()
string(REPLACE "|" ";" COPY "${COPY}")
foreach(file ${COPY})
    file(COPY ${file} DESTINATION ${corpus})
endforeach()
set(quiet -close_fd_mask=1)
if(DEFINED QUIET AND NOT QUIET)
    set(quiet)
endif()
execute_process(COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048 ${quiet}
                        -max_len=${MAX_LEN} ${corpus}
                WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${WHAT} fuzzer failed (${rc}); the crashing input is in ${WORK}")
endif()
