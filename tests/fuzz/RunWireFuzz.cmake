# Writes the framing tests' streams as seeds, then fuzzes the network
# library's receiving side for SECONDS seconds. Arguments: FUZZER, SEEDS,
# WORK, SECONDS.
file(REMOVE_RECURSE ${WORK})
set(corpus ${WORK}/corpus)
file(MAKE_DIRECTORY ${corpus})
execute_process(COMMAND ${SEEDS} ${corpus} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "wire seeds could not be written")
endif()
execute_process(COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1
                        -max_len=8192 ${corpus}
                WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "wire fuzzer failed (${rc}); the crashing input is in ${WORK}")
endif()
