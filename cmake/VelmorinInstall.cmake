# Install rules: the library (with its SONAME links on Linux), the header, the CMake package
# (Velmorin::velmorin), velmorin.pc, the tools, the scripts the demo needs, the docs.
include(CMakePackageConfigHelpers)

set(VELMORIN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Velmorin)

install(TARGETS velmorin EXPORT VelmorinTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/velmorin/velmorin.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velmorin)

install(EXPORT VelmorinTargets NAMESPACE Velmorin:: FILE VelmorinTargets.cmake
  DESTINATION ${VELMORIN_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VelmorinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VelmorinConfig.cmake INSTALL_DESTINATION ${VELMORIN_INSTALL_CMAKEDIR})
# SONAME libvelmorin.so.0 promises compatibility within 0.x, and so does the package.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VelmorinConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VelmorinConfig.cmake ${PROJECT_BINARY_DIR}/VelmorinConfigVersion.cmake
  DESTINATION ${VELMORIN_INSTALL_CMAKEDIR})

if(WIN32)
  # Velmorin.dll and velmorin.exe in bin, the import library in lib.
  if(VELMORIN_BUILD_TOOLS)
    install(TARGETS velmorin-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
else()
  # velmorin.pc names the prefix it is installed under (cmake --install --prefix,
  # a package's /usr), so it is written at install time.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/VelmorinPkgConfig.cmake.in
    ${PROJECT_BINARY_DIR}/VelmorinPkgConfig.cmake @ONLY)
  install(SCRIPT ${PROJECT_BINARY_DIR}/VelmorinPkgConfig.cmake)

  if(VELMORIN_BUILD_TOOLS)
    install(TARGETS velmorin-projector velmorin-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/virtual-speaker.sh ${PROJECT_SOURCE_DIR}/scripts/alsa-virtual-mic.sh
      DESTINATION ${VELMORIN_INSTALL_SCRIPTSDIR})
    include(${CMAKE_CURRENT_LIST_DIR}/VelmorinInstallToolData.cmake)
  endif()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
