# The import library against an MSVC-style linker: link_check.c compiled by
# clang for the MSVC target and linked by lld-link with its defaults against
# Velmorin.lib, then run under Wine beside the DLL. (VelmorinWindowsKit.cmake
# set the machine names.)
find_program(VELMORIN_CLANG NAMES clang clang-14)
find_program(VELMORIN_LLD_LINK NAMES lld-link lld-link-14)
if(NOT VELMORIN_CLANG OR NOT VELMORIN_LLD_LINK)
  message(WARNING "clang or lld-link missing: the import library is not checked (scripts/install-deps.sh --windows)")
  return()
endif()

set(link_dir ${PROJECT_BINARY_DIR})
set(link_obj ${CMAKE_CURRENT_BINARY_DIR}/link_check.obj)
set(link_kernel32 ${CMAKE_CURRENT_BINARY_DIR}/link_check_kernel32.lib)
set(link_exe ${link_dir}/link_check.exe)
set(kernel32_def ${CMAKE_CURRENT_SOURCE_DIR}/hosts/kernel32-link-check.def)
# 64-bit names carry no stdcall decoration.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  file(READ ${kernel32_def} def_text)
  string(REGEX REPLACE "@[0-9]+" "" def_text "${def_text}")
  set(kernel32_def ${CMAKE_CURRENT_BINARY_DIR}/kernel32-link-check.def)
  file(WRITE ${kernel32_def} "${def_text}")
endif()

add_custom_command(OUTPUT ${link_exe}
  COMMAND ${VELMORIN_CLANG} --target=${VELMORIN_CLANG_TARGET} -O1 -Wall -Wextra -c
    -I${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}/hosts/link_check.c -o ${link_obj}
  COMMAND ${VELMORIN_LLVM_DLLTOOL} -m ${VELMORIN_DLLTOOL_MACHINE} -k -d ${kernel32_def} -l ${link_kernel32}
  COMMAND ${VELMORIN_LLD_LINK} /nologo /machine:${VELMORIN_LINK_MACHINE} /entry:LinkCheckMain /subsystem:console
    ${link_obj} ${VELMORIN_MSVC_IMPORT_LIB} ${link_kernel32} /out:${link_exe}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/hosts/link_check.c ${VELMORIN_MSVC_IMPORT_LIB} ${kernel32_def}
  COMMENT "lld-link: link_check.exe against Velmorin.lib")
add_custom_target(link_check ALL DEPENDS ${link_exe})
add_test(NAME WindowsDll.LinksWithLldLinkDefaults
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${link_exe})
set_tests_properties(WindowsDll.LinksWithLldLinkDefaults PROPERTIES
  PASS_REGULAR_EXPRESSION "^stop 0 start -10 status 0 0 -10" TIMEOUT 120)
