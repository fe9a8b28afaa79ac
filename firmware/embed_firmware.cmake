# Turns a firmware manifest (see manifest.txt) into a C++ source that defines
#   extern const EmbeddedFirmwareImage <SYMBOL>[];
#   extern const size_t <SYMBOL>_count;
#
# Included from a CMakeLists.txt it defines qv_embed_firmware(); run as a
# script (cmake -DMANIFEST=.. -DOUTPUT=.. -DSYMBOL=.. -P) it writes the source.

# Fields of the manifest's entries: "name;version;file" per entry.
function(qv_firmware_manifest_entries manifest out_var)
  file(STRINGS "${manifest}" lines)
  set(entries "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    string(REGEX MATCHALL "[^ \t]+" fields "${line}")
    list(LENGTH fields n)
    if(NOT n EQUAL 3)
      message(FATAL_ERROR "${manifest}: expected '<name> <version> <file>': ${line}")
    endif()
    list(GET fields 0 name)
    list(GET fields 1 version)
    if(name MATCHES "[\"\\\\?]" OR version MATCHES "[\"\\\\?]")
      message(FATAL_ERROR "${manifest}: quotes, backslashes and question marks are not allowed: ${line}")
    endif()
    list(APPEND entries "${line}")
  endforeach()
  set(${out_var} "${entries}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT MANIFEST OR NOT OUTPUT OR NOT SYMBOL)
    message(FATAL_ERROR "embed_firmware.cmake needs MANIFEST, OUTPUT and SYMBOL")
  endif()
  get_filename_component(dir "${MANIFEST}" DIRECTORY)
  qv_firmware_manifest_entries("${MANIFEST}" entries)

  set(arrays "")
  set(table "")
  set(i 0)
  foreach(entry IN LISTS entries)
    string(REGEX MATCHALL "[^ \t]+" fields "${entry}")
    list(GET fields 0 name)
    list(GET fields 1 version)
    list(GET fields 2 file)
    file(READ "${dir}/${file}" hex HEX)
    string(LENGTH "${hex}" hexlen)
    math(EXPR size "${hexlen} / 2")
    if(size EQUAL 0)
      set(bytes "0x00,")
    else()
      string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
      string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
    endif()
    string(APPEND arrays "// ${file}\nconst unsigned char kImage${i}[] = {\n${bytes}\n};\n\n")
    string(APPEND table "    {\"${name}\", \"${version}\", kImage${i}, ${size}},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  if(i EQUAL 0)
    set(table "    {nullptr, nullptr, nullptr, 0},\n")
  endif()

  set(text "// Generated from ${MANIFEST}; do not edit.\n#include \"devices/firmware_configure.h\"\n\n")
  string(APPEND text "namespace {\n\n${arrays}}  // namespace\n\n")
  string(APPEND text "extern const EmbeddedFirmwareImage ${SYMBOL}[] = {\n${table}};\n")
  string(APPEND text "extern const size_t ${SYMBOL}_count = ${i};\n")
  file(WRITE "${OUTPUT}" "${text}")
  return()
endif()

set(QV_EMBED_FIRMWARE_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

# Generates <output> from <manifest> at build time; the images and the
# manifest are dependencies, and editing the manifest reconfigures.
function(qv_embed_firmware manifest symbol output)
  get_filename_component(dir "${manifest}" DIRECTORY)
  qv_firmware_manifest_entries("${manifest}" entries)
  set(images "")
  foreach(entry IN LISTS entries)
    string(REGEX MATCHALL "[^ \t]+" fields "${entry}")
    list(GET fields 2 file)
    list(APPEND images "${dir}/${file}")
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${manifest}")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P ${QV_EMBED_FIRMWARE_SCRIPT}
    DEPENDS "${manifest}" "${QV_EMBED_FIRMWARE_SCRIPT}" ${images}
    COMMENT "Embedding the firmware images of ${manifest}"
    VERBATIM)
endfunction()
