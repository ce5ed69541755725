# CPack for Windows: `cpack -G ZIP` in the 32-bit build folder makes one zip
# with both bitnesses, each a complete kit in its own folder:
#   x86/ and x64/  bin/Velmorin.dll (+ .debug), bin/velmorin.exe (+ .debug),
#                  lib/Velmorin.lib (MSVC-style linkers), lib/libVelmorin.dll.a
#                  (mingw-w64), include/velmorin/velmorin.h, the CMake
#                  package, share/velmorin/samples/sample_host.c and
#                  share/doc/velmorin (README.md, docs/*.md)
# The 64-bit half comes from VELMORIN_WINDOWS64_BUILD_DIR, built before
# (scripts/windows-package.sh builds both and checks the zip).
# Install rules beside VelmorinInstall.cmake's (which install the DLL, the
# header, the CMake package and velmorin.exe): the MSVC-style import
# library, the sample host, the docs; then, once the DLL is in place, it is
# stripped with its debug information kept in Velmorin.dll.debug.
install(FILES ${VELMORIN_MSVC_IMPORT_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/samples/sample_host.c DESTINATION ${CMAKE_INSTALL_DATADIR}/velmorin/samples)
install(FILES ${PROJECT_SOURCE_DIR}/docs/windows.md ${PROJECT_SOURCE_DIR}/docs/protocol.md
  ${PROJECT_SOURCE_DIR}/docs/threads.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The installed DLL and velmorin.exe go without their debug information,
# which is kept in Velmorin.dll.debug and velmorin.exe.debug beside them (a
# debugger finds it through the debug link).
install(CODE "
  foreach(name Velmorin.dll velmorin.exe)
    set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${name}\")
    if(NOT EXISTS \"\${file}\")
      continue()
    endif()
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"\${file}\" \"\${file}.debug\" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --strip-unneeded \"\${file}\" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" \"--add-gnu-debuglink=\${file}.debug\" \"\${file}\"
      WORKING_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
")

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VELMORIN_WINDOWS_ARCH x64)
else()
  set(VELMORIN_WINDOWS_ARCH x86)
endif()
set(VELMORIN_WINDOWS64_BUILD_DIR "" CACHE PATH
  "64-bit Windows build folder whose install tree goes into the zip's x64 folder (32-bit builds only)")

set(CPACK_PACKAGE_NAME velmorin)
set(CPACK_PACKAGE_VENDOR "Velmorin")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Streams the sound of this PC to a network projector")
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME velmorin-${PROJECT_VERSION}-windows)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};velmorin;ALL;/${VELMORIN_WINDOWS_ARCH}")
if(VELMORIN_WINDOWS_ARCH STREQUAL x86 AND NOT VELMORIN_WINDOWS64_BUILD_DIR STREQUAL "")
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${VELMORIN_WINDOWS64_BUILD_DIR};velmorin;ALL;/x64")
endif()

include(CPack)
