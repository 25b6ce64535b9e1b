# zelk_psp_add_module(<target> NAME <name> ENTRY <symbol> [IMPORTS <list_var>]
#                     SOURCES <files...>):
# a console module: the sources compiled with the console's flags, the
# import table, the linker script, the code check and the converter. Builds
# zelkshot.prx and the modules the tests run on the emulated CPU (the
# conformance probe) alike. Makes <name>.prx and <name>.elf in the caller's
# binary folder; the target's ZELK_MODULE_FILE and ZELK_MODULE_ELF properties
# name them. IMPORTS names the import list (default ZELK_PSP_IMPORTS, the
# plugin's; the measuring modules give ZELK_PSP_MEASURE_IMPORTS).
#
# Included by target/psp/CMakeLists.txt, whose compiler flags it records here
# so that callers in other folders build with the very same ones.
set_property(GLOBAL PROPERTY ZELK_PSP_CXX_FLAGS "${ZELK_PSP_CXX_FLAGS}")
set_property(GLOBAL PROPERTY ZELK_PSP_ABI_FLAGS "${ZELK_PSP_ABI_FLAGS}")
set_property(GLOBAL PROPERTY ZELK_PSP_DIR "${CMAKE_CURRENT_LIST_DIR}")

function(zelk_psp_add_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME;ENTRY;IMPORTS" "SOURCES")
  if(NOT arg_IMPORTS)
    set(arg_IMPORTS ZELK_PSP_IMPORTS)
  endif()
  get_property(cxx_flags GLOBAL PROPERTY ZELK_PSP_CXX_FLAGS)
  get_property(abi_flags GLOBAL PROPERTY ZELK_PSP_ABI_FLAGS)
  get_property(psp_dir GLOBAL PROPERTY ZELK_PSP_DIR)
  include(${psp_dir}/PspImports.cmake)

  set(object_root ${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}_obj)
  set(objects "")
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(source ${source} ABSOLUTE)
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
    set(object ${object_root}/${relative}.o)
    get_filename_component(object_dir ${object} DIRECTORY)
    file(MAKE_DIRECTORY ${object_dir})
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${ZELK_PSP_CXX} ${cxx_flags} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "Compiling ${relative} for the console (${arg_NAME})"
      COMMAND_EXPAND_LISTS
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()

  set(import_source ${object_root}/imports.S)
  set(import_object ${object_root}/imports.S.o)
  zelk_psp_write_import_stubs(${import_source} ${arg_IMPORTS})
  add_custom_command(
    OUTPUT ${import_object}
    COMMAND ${ZELK_PSP_CXX} ${abi_flags} -c ${import_source} -o ${import_object}
    DEPENDS ${import_source}
    COMMENT "Assembling the console import table (${arg_NAME})"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  list(APPEND objects ${import_object})

  set(elf ${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}.elf)
  set(listing ${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}.dis)
  set(prx ${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}.prx)
  add_custom_command(
    OUTPUT ${elf}
    COMMAND ${ZELK_PSP_LD} -q --fatal-warnings -T ${psp_dir}/module.ld -e ${arg_ENTRY} -o ${elf} ${objects}
    DEPENDS ${objects} ${psp_dir}/module.ld
    COMMENT "Linking the console module ${arg_NAME}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${prx} ${listing}
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${ZELK_PSP_OBJDUMP} -DELF=${elf} -DLISTING=${listing}
            -P ${psp_dir}/check_code.cmake
    COMMAND prxpack ${elf} ${prx}
    DEPENDS ${elf} prxpack ${psp_dir}/check_code.cmake
    COMMENT "Checking and converting the console module to ${arg_NAME}.prx"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${prx})
  set_target_properties(${target} PROPERTIES ZELK_MODULE_FILE ${prx} ZELK_MODULE_ELF ${elf})
endfunction()
