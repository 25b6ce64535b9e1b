# Refuses console code that the processor or the loader cannot take:
#  - conditional trap instructions (teq, tne, tge..., and their immediate
#    forms): the console's processor has none; division checks must use
#    "break" (-mdivide-breaks);
#  - any use of $gp: the module is built without small data and its code
#    runs on threads whose $gp belongs to someone else.
# Usage: cmake -DOBJDUMP=<objdump> -DELF=<linked module> -DLISTING=<out.dis> -P check_code.cmake
foreach(var OBJDUMP ELF LISTING)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_code.cmake: ${var} is not set")
  endif()
endforeach()

execute_process(
  COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${ELF}"
  OUTPUT_FILE "${LISTING}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${ELF}")
endif()

file(STRINGS "${LISTING}" traps REGEX "\t(teq|tne|tge|tgeu|tlt|tltu|teqi|tnei|tgei|tgeiu|tlti|tltiu)\t")
file(STRINGS "${LISTING}" gp_uses REGEX "[\t ,(]gp([,)]|$)")
set(problems "")
foreach(line IN LISTS traps)
  string(APPEND problems "  trap instruction: ${line}\n")
endforeach()
foreach(line IN LISTS gp_uses)
  string(APPEND problems "  $gp use: ${line}\n")
endforeach()
if(problems)
  message(FATAL_ERROR "${ELF} has code the console cannot run (see ${LISTING}):\n${problems}")
endif()
