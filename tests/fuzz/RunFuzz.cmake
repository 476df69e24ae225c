# Builds seed packages with the packer, then fuzzes the package reader for
# SECONDS seconds. Arguments: FUZZER, PACKER, WORK, SECONDS.
file(REMOVE_RECURSE ${WORK})
set(corpus ${WORK}/corpus)
file(MAKE_DIRECTORY ${corpus})

# Three small source folders: plain scripts, nested folders with an empty
# file, and a mixed folder packed twice with different extensions.
file(WRITE ${WORK}/a/main.lua "return { answer = 42 }\n")
file(WRITE ${WORK}/a/ui/menu.lua "local t = {}\nfor i = 1, 10 do t[i] = i * i end\nreturn t\n")
file(WRITE ${WORK}/b/deep/er/x.lua "print('x')\n")
file(WRITE ${WORK}/b/empty.lua "")
file(WRITE ${WORK}/b/repeat.lua "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n")
file(WRITE ${WORK}/c/notes.txt "plain text that compresses a little, a little, a little\n")
file(WRITE ${WORK}/c/only.lua "return 1\n")

set(n 0)
foreach(spec "a;lua" "b;lua" "c;lua" "c;txt")
    list(GET spec 0 dir)
    list(GET spec 1 ext)
    math(EXPR n "${n} + 1")
    execute_process(COMMAND ${PACKER} --quiet --stream --ext ${ext} ${WORK}/${dir} ${corpus}/seed${n}.orvum.package
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "seed package ${dir}/${ext} could not be built")
    endif()
endforeach()

execute_process(COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1
                        -max_len=8192 ${corpus}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "package fuzzer failed (${rc}); the crashing input is in the working folder")
endif()
