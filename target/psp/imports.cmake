# The import lists of the console modules, read from the one table of kernel
# services (kernel/services.inc). Each list holds "library function NID"
# triples in the table's order:
#   ZELK_PSP_IMPORTS          what the plugin's module imports (the rows
#                             imported by `plugin`)
#   ZELK_PSP_MEASURE_IMPORTS  what the measuring modules (the conformance
#                             probe, the calibration module) import: every row,
#                             the plugin's functions and those only they use
# A module picks its list with zelk_psp_add_module(... IMPORTS <list_var>).
# Every NID whose row says `hash` is checked against the SHA-1 of the name.
set(ZELK_PSP_SERVICE_TABLE ${CMAKE_CURRENT_LIST_DIR}/../../kernel/services.inc)
get_filename_component(ZELK_PSP_SERVICE_TABLE ${ZELK_PSP_SERVICE_TABLE} ABSOLUTE)
# Editing the table configures again, which rewrites the generated stubs.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZELK_PSP_SERVICE_TABLE})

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

set(ZELK_PSP_IMPORTS "")
set(ZELK_PSP_MEASURE_IMPORTS "")
file(STRINGS ${ZELK_PSP_SERVICE_TABLE} _zelk_rows REGEX "^ZELK_KERNEL_SERVICE\\(")
foreach(_zelk_row IN LISTS _zelk_rows)
  string(REGEX REPLACE "[ \t]" "" _zelk_row "${_zelk_row}")
  if(NOT _zelk_row MATCHES
     "^ZELK_KERNEL_SERVICE\\(([A-Za-z_][A-Za-z0-9_]*),([A-Za-z_][A-Za-z0-9_]*),(0x[0-9A-F]+),(plugin|measure),(hash|ours),(call|noerr|card|lib),[a-z_]+(,[a-z]+(\\([0-9]\\))?)*\\)$")
    message(FATAL_ERROR "kernel/services.inc: cannot read the row '${_zelk_row}'")
  endif()
  set(_zelk_library "${CMAKE_MATCH_1}")
  set(_zelk_function "${CMAKE_MATCH_2}")
  set(_zelk_nid "${CMAKE_MATCH_3}")
  set(_zelk_set "${CMAKE_MATCH_4}")
  set(_zelk_source "${CMAKE_MATCH_5}")
  zelk_psp_nid("${_zelk_function}" _zelk_hashed)
  if(_zelk_source STREQUAL "hash" AND NOT _zelk_hashed STREQUAL _zelk_nid)
    message(FATAL_ERROR "kernel/services.inc: the NID of ${_zelk_function} is ${_zelk_hashed}, not ${_zelk_nid}")
  endif()
  if(_zelk_source STREQUAL "ours" AND _zelk_hashed STREQUAL _zelk_nid)
    message(FATAL_ERROR "kernel/services.inc: the NID of ${_zelk_function} is its name's hash: say `hash`")
  endif()
  if(_zelk_set STREQUAL "plugin")
    list(APPEND ZELK_PSP_IMPORTS ${_zelk_library} ${_zelk_function} ${_zelk_nid})
  endif()
  list(APPEND ZELK_PSP_MEASURE_IMPORTS ${_zelk_library} ${_zelk_function} ${_zelk_nid})
endforeach()

# The lowest version of a library that an import accepts (minor byte, then
# major byte, as one 16-bit word); libraries not named here ask for 0.0, which
# every resident version satisfies. SysMemForKernel asks for the version the
# table names, which the simulated kernel has.
file(STRINGS ${ZELK_PSP_SERVICE_TABLE} _zelk_version REGEX "^ZELK_KERNEL_LIBRARY_VERSION\\(")
if(NOT _zelk_version MATCHES "^ZELK_KERNEL_LIBRARY_VERSION\\((0x[0-9A-Fa-f]+)\\)$")
  message(FATAL_ERROR "kernel/services.inc: cannot read the library version '${_zelk_version}'")
endif()
set(ZELK_PSP_IMPORT_VERSIONS
  SysMemForKernel=${CMAKE_MATCH_1}
)

# Attribute of every import entry: a plain (not weak) import of a kernel
# library, so a missing library makes the load fail rather than leaving
# unlinked stubs behind.
set(ZELK_PSP_IMPORT_ATTRIBUTE 0x0001)
