# The fuzzer writes one input of each kind as seeds, then fuzzes the Steam
# packet handling for SECONDS seconds. Arguments: FUZZER, WORK, SECONDS.
file(REMOVE_RECURSE ${WORK})
set(corpus ${WORK}/corpus)
file(MAKE_DIRECTORY ${corpus})
execute_process(COMMAND ${CMAKE_COMMAND} -E env ORV_FUZZ_WRITE_SEEDS=${corpus} ${FUZZER} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Steam packet seeds could not be written")
endif()
execute_process(COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1
                        -max_len=4096 ${corpus}
                WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Steam packet fuzzer failed (${rc}); the crashing input is in ${WORK}")
endif()
