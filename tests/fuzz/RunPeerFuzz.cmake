# Writes the serialised peer synchronisations (and the other remote values)
# as seeds, then fuzzes the peer lists for SECONDS seconds. Arguments:
# FUZZER, SEEDS, WORK, SECONDS.
file(REMOVE_RECURSE ${WORK})
set(corpus ${WORK}/corpus)
file(MAKE_DIRECTORY ${corpus})
execute_process(COMMAND ${SEEDS} ${corpus} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "peer seeds could not be written")
endif()
execute_process(COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048 -max_len=8192 ${corpus}
                WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "peer fuzzer failed (${rc}); the crashing input is in ${WORK}")
endif()
