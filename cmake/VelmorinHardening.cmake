# Hardening of every Linux build type, as the Debian packages have it: stack
# protector, stack clash protection, control-flow protection (on x86), fortified libc calls where the code is optimised (not under the
# sanitizers, which replace those calls), full RELRO with bindings resolved at
# load, and position-independent executables for the tools.
if(WIN32)
  return()
endif()
include(CheckPIESupported)
check_pie_supported()
include(CheckCXXCompilerFlag)
add_compile_options(-fstack-protector-strong)
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "VELMORIN_HAS${flag}" supported)
  check_cxx_compiler_flag(${flag} ${supported})
  if(${supported})
    add_compile_options(${flag})
  endif()
endforeach()
if(VELMORIN_SANITIZE STREQUAL "" AND NOT VELMORIN_FUZZ AND NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE"
   AND NOT CMAKE_CPP_FLAGS MATCHES "_FORTIFY_SOURCE")
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()
add_link_options(-Wl,-z,relro -Wl,-z,now)
