# CPack: `cpack -G DEB` in the build folder builds one Debian package with the
# library, the header, the CMake and pkg-config files, the tools and the scripts.
set(VELMORIN_PACKAGE_MAINTAINER "Velmorin developers <velmorin@localhost>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME velmorin)
set(CPACK_PACKAGE_VENDOR "Velmorin")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Streams the sound of this PC to a network projector")
set(CPACK_PACKAGE_DESCRIPTION "libvelmorin.so streams the sound of this PC to a network projector over TCP.
This package holds the library, its C header, its CMake package and pkg-config
file, the projector emulator velmorin-projector and the command-line host velmorin.")
set(CPACK_GENERATOR DEB)
# Installed into the staging folder as DESTDIR with /usr as the prefix, so that
# velmorin.pc names /usr (and the package runs ldconfig for /usr/lib).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMORIN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The shared-library dependencies (ALSA, the C and C++ runtimes) come from
# dpkg-shlibdeps; the shlibs file lets other packages depend on libvelmorin.so.0.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# `velmorin demo` plays through a private PulseAudio daemon and captures its
# monitor through ALSA's pulse plugin.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio, pulseaudio-utils, libasound2-plugins")

include(CPack)
