# Read by CTest (each binary's <name>_suites.cmake sets the variables and includes this): makes
# the tests of one test binary from the list of its cases that ListCases.cmake wrote.
#   binary     the test binary           cases   the list of its cases
#   directory  where its tests run       label   the label of the cases that match `regex`
# The cases of the label `unit` run as one test per suite (named after the suite): one process
# for all of a suite's cases, whose start-up is most of what a small case costs; gtest's output
# names each case that fails. The cases of the other labels (programs, servers, the whole job)
# stay one test each, so that they run side by side.
if(NOT EXISTS "${cases}")
    add_test("${name}_NOT_BUILT" "${name}_NOT_BUILT")
    return()
endif()
file(STRINGS "${cases}" all)
set(suites "")
foreach(case IN LISTS all)
    string(REGEX REPLACE "\\..*" "" suite "${case}")
    string(MAKE_C_IDENTIFIER "${suite}" id)
    if(case MATCHES "${regex}")
        add_test("${case}" "${binary}" "--gtest_filter=${case}")
        set_tests_properties("${case}" PROPERTIES LABELS ${label}
                             WORKING_DIRECTORY "${directory}"
                             ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                             SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
        list(APPEND elsewhere_${id} "${case}")
    else()
        list(FIND suites "${suite}" seen)
        if(seen EQUAL -1)
            list(APPEND suites "${suite}")
        endif()
    endif()
endforeach()
foreach(suite IN LISTS suites)
    string(MAKE_C_IDENTIFIER "${suite}" id)
    set(filter "${suite}.*")
    if(DEFINED elsewhere_${id})
        list(JOIN elsewhere_${id} ":" others)
        string(APPEND filter "-${others}")
    endif()
    # A suite with a skipped case still passes as a whole (gtest says which it skipped): a
    # SKIP_REGULAR_EXPRESSION would mark it skipped even when another case fails.
    # Each case must leave the process as it found it (tests/support/NothingLeftBehind.h).
    add_test("${suite}" "${binary}" "--gtest_filter=${filter}")
    set_tests_properties("${suite}" PROPERTIES LABELS unit
                         WORKING_DIRECTORY "${directory}"
                         ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TRELVANIK_CASES_SHARE_PROCESS=1")
endforeach()
