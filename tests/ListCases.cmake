# Run after a test binary is built: writes the full name of each of its cases ("Suite.Case",
# "Prefix/Suite.Case/Param"), one a line, into OUTPUT, for SuiteTests.cmake to make tests of.
# -DBINARY=the test binary -DOUTPUT=the list to write
file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${BINARY}" --gtest_list_tests
                OUTPUT_VARIABLE listing
                RESULT_VARIABLE result
                ERROR_VARIABLE errors
                TIMEOUT 60)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${BINARY} --gtest_list_tests failed (${result}):\n${errors}${listing}")
endif()
# The listing's comments ("# GetParam() = ...") may hold any character; a name holds none of
# these, so they are cut before the text is split into lines.
string(REPLACE ";" " " listing "${listing}")
string(REPLACE "[" " " listing "${listing}")
string(REPLACE "]" " " listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(names "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE " *#.*" "" line "${line}")
    if(line MATCHES "^([^ ]+)\\.$")
        set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
        string(APPEND names "${suite}.${CMAKE_MATCH_1}\n")
    endif()
endforeach()
if(names STREQUAL "")
    message(FATAL_ERROR "${BINARY} lists no test:\n${listing}")
endif()
file(WRITE "${OUTPUT}" "${names}")
