# Turns the import list (imports.cmake) into what the build needs: the import
# table of the console module as assembly, and a C++ table of the known
# functions for the host tools that read modules back.
#
# Principle of operation: NIDs are computed here, at configure time, with
# CMake's SHA-1, so the list of names is the only place an import is written
# down. Generated files are rewritten only when their text changes, so a
# reconfigure does not rebuild the module needlessly. Include this file from
# every directory that uses it: the list is read into that directory's scope.
include(${CMAKE_CURRENT_LIST_DIR}/imports.cmake)

# zelk_psp_nid(<function> <out-var>): the NID of a function name, the first
# four bytes of SHA-1(name) read as a little-endian word, as "0x" and 8 hex digits.
function(zelk_psp_nid name out)
  string(SHA1 hash "${name}")
  string(TOUPPER "${hash}" hash)
  set(nid "0x")
  foreach(pos 6 4 2 0)
    string(SUBSTRING "${hash}" ${pos} 2 byte)
    string(APPEND nid "${byte}")
  endforeach()
  set(${out} "${nid}" PARENT_SCOPE)
endfunction()

# Reads an import list (ZELK_PSP_IMPORTS or ZELK_PSP_MEASURE_IMPORTS, named by
# `list_var`) into, in the caller's scope:
#   _zelk_libraries                  libraries, in order of first appearance
#   _zelk_functions_<library>        function names of one library, in list order
#   _zelk_nids_<library>             their NIDs, same order
#   _zelk_version_<library>          the import version word
macro(_zelk_psp_read_imports list_var)
  set(_zelk_imports ${${list_var}})
  list(LENGTH _zelk_imports _zelk_count)
  math(EXPR _zelk_odd "${_zelk_count} % 2")
  if(_zelk_odd)
    message(FATAL_ERROR "ZELK_PSP_IMPORTS must hold library/function pairs")
  endif()
  set(_zelk_libraries "")
  set(_zelk_seen_functions "")
  math(EXPR _zelk_last "${_zelk_count} - 1")
  foreach(_zelk_i RANGE 0 ${_zelk_last} 2)
    math(EXPR _zelk_j "${_zelk_i} + 1")
    list(GET _zelk_imports ${_zelk_i} _zelk_lib)
    list(GET _zelk_imports ${_zelk_j} _zelk_entry)
    if(_zelk_entry MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(0x[0-9A-Fa-f]+)$")
      set(_zelk_function "${CMAKE_MATCH_1}")
      string(TOUPPER "${CMAKE_MATCH_2}" _zelk_nid)
      string(REPLACE "0X" "0x" _zelk_nid "${_zelk_nid}")
    elseif(_zelk_entry MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      set(_zelk_function "${_zelk_entry}")
      zelk_psp_nid("${_zelk_function}" _zelk_nid)
    else()
      message(FATAL_ERROR "ZELK_PSP_IMPORTS: bad function entry '${_zelk_entry}'")
    endif()
    if(_zelk_function IN_LIST _zelk_seen_functions)
      message(FATAL_ERROR "ZELK_PSP_IMPORTS: '${_zelk_function}' is listed twice")
    endif()
    list(APPEND _zelk_seen_functions "${_zelk_function}")
    if(NOT _zelk_lib IN_LIST _zelk_libraries)
      list(APPEND _zelk_libraries "${_zelk_lib}")
      set(_zelk_functions_${_zelk_lib} "")
      set(_zelk_nids_${_zelk_lib} "")
      set(_zelk_version_${_zelk_lib} "0x0000")
    endif()
    list(APPEND _zelk_functions_${_zelk_lib} "${_zelk_function}")
    list(APPEND _zelk_nids_${_zelk_lib} "${_zelk_nid}")
  endforeach()
  foreach(_zelk_entry IN LISTS ZELK_PSP_IMPORT_VERSIONS)
    if(NOT _zelk_entry MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(0x[0-9A-Fa-f]+)$")
      message(FATAL_ERROR "ZELK_PSP_IMPORT_VERSIONS: bad entry '${_zelk_entry}'")
    endif()
    if(NOT CMAKE_MATCH_1 IN_LIST _zelk_libraries)
      message(FATAL_ERROR "ZELK_PSP_IMPORT_VERSIONS: '${CMAKE_MATCH_1}' is not imported")
    endif()
    set(_zelk_version_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endforeach()
endmacro()

function(_zelk_psp_write_if_changed file content)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${content}")
endfunction()

# zelk_psp_write_import_stubs(<file.S> <list_var>): the import table of the
# functions listed in `list_var`, in assembly. For each
# library: its name in .rodata.sceResident, its NIDs in .rodata.sceNid, one
# 8-byte stub per function in .sceStub.text (a global symbol with the
# function's name, "jr $ra; nop" until the loader links it), and one 20-byte
# entry in .lib.stub.
function(zelk_psp_write_import_stubs file list_var)
  _zelk_psp_read_imports(${list_var})
  set(text "/* Generated from target/psp/imports.cmake; edit that list instead. */\n")
  string(APPEND text "\t.set\tnoreorder\n\t.set\tnoat\n")
  set(index 0)
  foreach(lib IN LISTS _zelk_libraries)
    list(LENGTH _zelk_functions_${lib} count)
    string(APPEND text "\n/* ${lib}: ${count} functions */\n"
      "\t.pushsection .rodata.sceResident, \"a\", @progbits\n"
      ".Lzelk_library_name_${index}:\n"
      "\t.asciz\t\"${lib}\"\n"
      "\t.popsection\n\n"
      "\t.pushsection .rodata.sceNid, \"a\", @progbits\n"
      "\t.balign\t4\n"
      ".Lzelk_library_nids_${index}:\n")
    foreach(function nid IN ZIP_LISTS _zelk_functions_${lib} _zelk_nids_${lib})
      string(APPEND text "\t.word\t${nid}\t/* ${function} */\n")
    endforeach()
    string(APPEND text "\t.popsection\n\n"
      "\t.pushsection .sceStub.text, \"ax\", @progbits\n"
      "\t.balign\t4\n"
      ".Lzelk_library_stubs_${index}:\n")
    foreach(function IN LISTS _zelk_functions_${lib})
      string(APPEND text "\t.globl\t${function}\n"
        "\t.type\t${function}, @function\n"
        "${function}:\n"
        "\tjr\t$ra\n"
        "\tnop\n"
        "\t.size\t${function}, 8\n")
    endforeach()
    string(APPEND text "\t.popsection\n\n"
      "\t.pushsection .lib.stub, \"a\", @progbits\n"
      "\t.balign\t4\n"
      "\t.word\t.Lzelk_library_name_${index}\n"
      "\t.hword\t${_zelk_version_${lib}}\t/* version: minor, major */\n"
      "\t.hword\t${ZELK_PSP_IMPORT_ATTRIBUTE}\t/* attribute */\n"
      "\t.byte\t5\t/* entry length in words */\n"
      "\t.byte\t0\t/* variables */\n"
      "\t.hword\t${count}\t/* functions */\n"
      "\t.word\t.Lzelk_library_nids_${index}\n"
      "\t.word\t.Lzelk_library_stubs_${index}\n"
      "\t.popsection\n")
    math(EXPR index "${index} + 1")
  endforeach()
  _zelk_psp_write_if_changed("${file}" "${text}")
endfunction()

# zelk_psp_write_known_imports(<file.h>): a C++ table of every imported
# function with its library and NID, for tools that name the NIDs of a module
# (the measuring modules' list, which holds the plugin's).
function(zelk_psp_write_known_imports file)
  _zelk_psp_read_imports(ZELK_PSP_MEASURE_IMPORTS)
  string(CONCAT text "// Generated from target/psp/imports.cmake; edit that list instead.\n"
    "// The functions the console module imports, by library and NID.\n"
    "#pragma once\n\n#include <cstdint>\n#include <string_view>\n\n"
    "namespace zelk_psp {\n\n"
    "struct KnownImport {\n"
    "    std::string_view library;\n"
    "    std::uint32_t nid;\n"
    "    std::string_view function;\n"
    "    bool nid_is_name_hash;  // false: the console's name is unknown, `function` is ours\n"
    "};\n\n"
    "inline constexpr KnownImport kKnownImports[] = {\n")
  foreach(lib IN LISTS _zelk_libraries)
    foreach(function nid IN ZIP_LISTS _zelk_functions_${lib} _zelk_nids_${lib})
      zelk_psp_nid("${function}" hashed)
      if(hashed STREQUAL nid)
        set(by_hash true)
      else()
        set(by_hash false)
      endif()
      string(APPEND text "    {\"${lib}\", ${nid}u, \"${function}\", ${by_hash}},\n")
    endforeach()
  endforeach()
  string(APPEND text "};\n\n}  // namespace zelk_psp\n")
  _zelk_psp_write_if_changed("${file}" "${text}")
endfunction()
