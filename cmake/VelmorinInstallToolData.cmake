# What goes with the Linux tools: their manual pages, bash completion and the
# systemd user units that run them as services.
set(VELMORIN_DATA_DIR ${PROJECT_SOURCE_DIR}/data)

# The manual pages carry the project's version.
foreach(page velmorin.1 velmorin-projector.1)
  configure_file(${VELMORIN_DATA_DIR}/man/${page}.in ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${VELMORIN_DATA_DIR}/bash-completion/velmorin ${VELMORIN_DATA_DIR}/bash-completion/velmorin-projector
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# User units live in PREFIX/lib/systemd/user (not the multiarch library
# folder), where systemd looks for /usr and /usr/local alike. Their ExecStart
# names the installed programs, so they are written at install time, for the
# prefix installed to.
set(VELMORIN_SYSTEMD_USER_UNITDIR lib/systemd/user
  CACHE STRING "Where the systemd user units are installed, relative to the prefix or absolute")
configure_file(${CMAKE_CURRENT_LIST_DIR}/VelmorinUserUnits.cmake.in ${PROJECT_BINARY_DIR}/VelmorinUserUnits.cmake @ONLY)
install(SCRIPT ${PROJECT_BINARY_DIR}/VelmorinUserUnits.cmake)
