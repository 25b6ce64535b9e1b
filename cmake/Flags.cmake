# Warnings and sanitizers shared by every host target.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(ZELK_WERROR)
  add_compile_options(-Werror)
endif()
if(ZELK_SANITIZERS)
  add_compile_options(-fsanitize=${ZELK_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ZELK_SANITIZERS})
endif()
