# Turns an import list of imports.cmake (read from the table of kernel
# services, kernel/services.inc) into the import table of a console module,
# as assembly.
#
# Principle of operation: the lists are made at configure time from the
# table, whose NIDs are checked there with CMake's SHA-1, so the table is the
# only place an import is written down. Generated files are rewritten only
# when their text changes, so a reconfigure does not rebuild the module
# needlessly. Include this file from every directory that uses it: the lists
# are read into that directory's scope.
include(${CMAKE_CURRENT_LIST_DIR}/imports.cmake)

# Reads an import list (ZELK_PSP_IMPORTS or ZELK_PSP_MEASURE_IMPORTS, named by
# `list_var`) into, in the caller's scope:
#   _zelk_libraries                  libraries, in order of first appearance
#   _zelk_functions_<library>        function names of one library, in list order
#   _zelk_nids_<library>             their NIDs, same order
#   _zelk_version_<library>          the import version word
macro(_zelk_psp_read_imports list_var)
  set(_zelk_imports ${${list_var}})
  list(LENGTH _zelk_imports _zelk_count)
  math(EXPR _zelk_odd "${_zelk_count} % 3")
  if(_zelk_odd OR _zelk_count EQUAL 0)
    message(FATAL_ERROR "${list_var} must hold library/function/NID triples")
  endif()
  set(_zelk_libraries "")
  math(EXPR _zelk_last "${_zelk_count} - 1")
  foreach(_zelk_i RANGE 0 ${_zelk_last} 3)
    math(EXPR _zelk_j "${_zelk_i} + 1")
    math(EXPR _zelk_k "${_zelk_i} + 2")
    list(GET _zelk_imports ${_zelk_i} _zelk_lib)
    list(GET _zelk_imports ${_zelk_j} _zelk_function)
    list(GET _zelk_imports ${_zelk_k} _zelk_nid)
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
  set(text "/* Generated from kernel/services.inc; edit that table instead. */\n")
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
