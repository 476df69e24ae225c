# Seeds the corpus with synthetic scenes (binary 7400, binary 7500, ASCII)
# and the small files written by other tools, then fuzzes the FBX import
# library for SECONDS seconds. Arguments: FUZZER, SEEDER, FILES, WORK, SECONDS.
file(REMOVE_RECURSE ${WORK})
set(corpus ${WORK}/corpus)
file(MAKE_DIRECTORY ${corpus})
execute_process(COMMAND ${SEEDER} ${corpus} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "synthetic FBX seeds could not be written")
endif()
foreach(name box.fbx box_compressed_7500.fbx cubes_with_names.fbx huesitos.fbx)
    file(COPY ${FILES}/${name} DESTINATION ${corpus})
endforeach()
execute_process(COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1
                        -max_len=65536 ${corpus}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "FBX fuzzer failed (${rc}); the crashing input is in the working folder")
endif()
