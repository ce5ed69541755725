# The warnings every target of ours is built with, in every build (Linux,
# sanitizers, Windows, fuzz). VELMORIN_WERROR makes them errors; the scripts
# and CI turn it on. Third-party code built here (GoogleTest's sources in the
# Windows build) is exempt through velmorin_third_party_warnings_off.
option(VELMORIN_WERROR "Treat compiler warnings as errors" OFF)

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion)
if(VELMORIN_WERROR)
  add_compile_options(-Werror)
endif()

function(velmorin_third_party_warnings_off)
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE -w)
    endif()
  endforeach()
endfunction()
