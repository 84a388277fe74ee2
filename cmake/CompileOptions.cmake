# One place for warnings and sanitizer switches, applied to every target of ours.
option(GRISAILLE_WERROR "Treat warnings as errors" OFF)
option(GRISAILLE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

function(grisaille_compile_options target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
        -Wformat=2 -Wimplicit-fallthrough -Wmissing-declarations)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # Catches locals that a longjmp out of libjpeg could leave stale.
        target_compile_options(${target} PRIVATE -Wclobbered)
    endif()
    if(GRISAILLE_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

if(GRISAILLE_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
