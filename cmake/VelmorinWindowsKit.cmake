# The Windows kit around Velmorin.dll (included for WIN32 after the target is
# made): its exports from Velmorin.def, its version resource, Velmorin.lib for
# MSVC-style linkers. (Its install rules are in VelmorinWindowsPackage.cmake.)
enable_language(RC)

set(VELMORIN_DEF_FILE ${PROJECT_SOURCE_DIR}/src/api/Velmorin.def)
configure_file(${PROJECT_SOURCE_DIR}/src/api/Velmorin.rc.in ${PROJECT_BINARY_DIR}/Velmorin.rc @ONLY)
target_sources(velmorin PRIVATE ${VELMORIN_DEF_FILE} ${PROJECT_BINARY_DIR}/Velmorin.rc)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VELMORIN_DLLTOOL_MACHINE i386:x86-64)
  set(VELMORIN_LINK_MACHINE x64)
  set(VELMORIN_CLANG_TARGET x86_64-pc-windows-msvc)
else()
  set(VELMORIN_DLLTOOL_MACHINE i386)
  set(VELMORIN_LINK_MACHINE x86)
  set(VELMORIN_CLANG_TARGET i686-pc-windows-msvc)
endif()

# A short-form import library, as MSVC's own tools make them: accepted by
# link.exe and lld-link with their defaults (/SAFESEH included), unlike the
# GNU import archive.
find_program(VELMORIN_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
set(VELMORIN_MSVC_IMPORT_LIB ${PROJECT_BINARY_DIR}/Velmorin.lib)
add_custom_command(OUTPUT ${VELMORIN_MSVC_IMPORT_LIB}
  COMMAND ${VELMORIN_LLVM_DLLTOOL} -m ${VELMORIN_DLLTOOL_MACHINE} -d ${VELMORIN_DEF_FILE} -l ${VELMORIN_MSVC_IMPORT_LIB}
  DEPENDS ${VELMORIN_DEF_FILE}
  COMMENT "Import library for MSVC-style linkers: Velmorin.lib")
add_custom_target(velmorin_msvc_import_lib ALL DEPENDS ${VELMORIN_MSVC_IMPORT_LIB})
