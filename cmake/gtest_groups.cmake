# Registers the tests of a GoogleTest executable with CTest in groups: each
# CTest entry runs up to QV_TESTS_PER_GROUP tests of one test suite in one
# process (a process start costs far more than most tests under the
# sanitizers and under emulation). The tests are listed when the executable
# is built, as gtest_discover_tests does.
#
#   qv_add_gtest_groups(<target> TIMEOUT <seconds per test> [ALONE <regex>])
#
# A group "Suite.*" holds a whole suite, "Suite.*#2of3" its second part.
# Tests whose full name matches ALONE get an entry of their own, under their
# own name, so that a run can leave them out by name (ctest -E).
set(QV_GTEST_GROUPS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/gtest_groups_list.cmake)
set(QV_TESTS_PER_GROUP 12 CACHE STRING "Tests of one suite that run in one process")

function(qv_add_gtest_groups target)
  cmake_parse_arguments(arg "" "TIMEOUT;ALONE" "" ${ARGN})
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_groups.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_groups_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${ctest_file}
    COMMAND ${CMAKE_COMMAND}
            -D "QV_EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "QV_EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
            -D "QV_WORKDIR=${CMAKE_CURRENT_BINARY_DIR}"
            -D "QV_CTEST_FILE=${ctest_file}"
            -D "QV_GROUP_SIZE=${QV_TESTS_PER_GROUP}"
            -D "QV_TIMEOUT=${arg_TIMEOUT}"
            -D "QV_ALONE=${arg_ALONE}"
            -P ${QV_GTEST_GROUPS_SCRIPT}
    VERBATIM)
  file(WRITE ${include_file}
       "if(EXISTS \"${ctest_file}\")\n"
       "  include(\"${ctest_file}\")\n"
       "else()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
