# Checks the include rule of the driver's layers:
#   cmake -DQV_SOURCE_DIR=<repository>/src -P check_layering.cmake
# Files under src/devices/ include only headers of src/devices/ and of the
# device library (COSAPI/), plus the logging helper tevor_util.h; the logging
# helper includes only headers of the device library.
if(NOT QV_SOURCE_DIR)
  message(FATAL_ERROR "QV_SOURCE_DIR is not set")
endif()

set(violations "")

# Appends every quoted include of file that matches none of the allowed
# patterns to violations.
function(qv_check_includes file)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    set(ok FALSE)
    foreach(pattern IN LISTS ARGN)
      if(header MATCHES "${pattern}")
        set(ok TRUE)
      endif()
    endforeach()
    if(NOT ok)
      file(RELATIVE_PATH rel ${QV_SOURCE_DIR} ${file})
      list(APPEND violations "src/${rel} includes \"${header}\"")
    endif()
  endforeach()
  set(violations "${violations}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE device_files ${QV_SOURCE_DIR}/devices/*.h ${QV_SOURCE_DIR}/devices/*.cpp)
if(NOT device_files)
  message(FATAL_ERROR "no sources under ${QV_SOURCE_DIR}/devices")
endif()
foreach(f IN LISTS device_files)
  qv_check_includes(${f} "^devices/" "^COSAPI/" "^tevor_util\\.h$")
endforeach()

foreach(f ${QV_SOURCE_DIR}/tevor_util.h ${QV_SOURCE_DIR}/tevor_util.cpp)
  qv_check_includes(${f} "^COSAPI/" "^tevor_util\\.h$")
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "include rule broken:\n  ${text}")
endif()
message(STATUS "include rule kept: ${QV_SOURCE_DIR}")
