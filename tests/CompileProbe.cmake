# Compiles the one source file of a probe target exactly as the build would (the command the
# build wrote into compile_commands.json for that target) and prints what the compiler said, for
# the test to read. Only a compiler runs: no build of the tree, so probes run side by side with
# each other and with the other tests. The object goes where the build would put it; a probe
# that compiles is a failed test anyway.
#   cmake -DCOMMANDS=<build>/compile_commands.json -DTARGET=<probe target> -P CompileProbe.cmake
if(NOT EXISTS "${COMMANDS}")
    message(FATAL_ERROR "CompileProbe: no ${COMMANDS}: the build did not write the probes' "
                        "compile commands")
endif()
file(READ "${COMMANDS}" json)
string(JSON count LENGTH "${json}")
set(found FALSE)
if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
        # Found by its object, which lies in the target's own folder.
        string(JSON entry GET "${json}" ${index} command)
        if(entry MATCHES "[ /]CMakeFiles/${TARGET}\\.dir/")
            if(found)
                message(FATAL_ERROR "CompileProbe: ${TARGET} has more than one source file")
            endif()
            set(found TRUE)
            set(command "${entry}")
            string(JSON directory GET "${json}" ${index} directory)
        endif()
    endforeach()
endif()
if(NOT found)
    message(FATAL_ERROR "CompileProbe: no compile command of ${TARGET} in ${COMMANDS}")
endif()
# The command is written for a shell to run, quoting and all.
execute_process(COMMAND /bin/sh -c "${command}"
                WORKING_DIRECTORY "${directory}"
                RESULT_VARIABLE result
                OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
message("${out}")
if(result EQUAL 0)
    message(FATAL_ERROR "CompileProbe: ${TARGET} compiled")
endif()
