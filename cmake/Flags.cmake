# Warnings and sanitizers shared by every host target.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
# GCC 12 at -O3 (the Release type) reports a false -Wrestrict inside libstdc++ for the common
# `"text" + std::string(...)` (GCC bug 105651); the warning is of no use there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<CONFIG:Release>:-Wno-restrict>)
endif()
if(ZELK_WERROR)
  add_compile_options(-Werror)
endif()
if(ZELK_SANITIZERS)
  add_compile_options(-fsanitize=${ZELK_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ZELK_SANITIZERS})
endif()
