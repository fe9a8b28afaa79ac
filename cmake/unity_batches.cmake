# Test sources compile in batches (CMake unity builds): the shared headers and
# the templates they instantiate are compiled once per batch, not once per
# source.
#
#   qv_unity_batches(<target>)
#
# A batch is one translation unit: a file-local function of one source could
# overload another's silently, and a macro or using-directive of one source
# reaches the sources after it. tests/check_unity_batches.py (the test
# unity_batches) checks every batch for both.
set(QV_UNITY_BATCH 8 CACHE STRING "Test sources compiled together as one unit")
option(QV_TEST_UNITY "Compile the test sources in unity batches" OFF)

function(qv_unity_batches target)
  if(NOT QV_TEST_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QV_UNITY_BATCH})
  # A fixture of an anonymous namespace in a source that a batch includes
  # reads to GCC as one in a header.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()
