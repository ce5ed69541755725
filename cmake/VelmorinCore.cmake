# velmorin_core: every source of the library, one folder per subsystem, plus the
# platform implementation for the target. libvelmorin.so is the core plus the exports.
if(WIN32)
  set(VELMORIN_PLATFORM_DIR win32)
else()
  set(VELMORIN_PLATFORM_DIR posix)
endif()

file(GLOB VELMORIN_CORE_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/diag/*.cpp
  ${PROJECT_SOURCE_DIR}/src/transport/*.cpp
  ${PROJECT_SOURCE_DIR}/src/audio_link/*.cpp
  ${PROJECT_SOURCE_DIR}/src/capture/*.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/*.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/${VELMORIN_PLATFORM_DIR}/*.cpp
  ${PROJECT_SOURCE_DIR}/src/api/*.cpp)
list(FILTER VELMORIN_CORE_SOURCES EXCLUDE REGEX "/src/api/Exports\\.cpp$")

add_library(velmorin_core STATIC ${VELMORIN_CORE_SOURCES})
target_include_directories(velmorin_core PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(velmorin_core PUBLIC Threads::Threads)
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
  pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
  target_link_libraries(velmorin_core PUBLIC PkgConfig::ALSA PkgConfig::PULSE)
endif()

# The shared library a host loads: exports StartVelmorin and StopVelmorin only.
# Versioned: libvelmorin.so -> libvelmorin.so.0 (the SONAME) -> libvelmorin.so.0.1.0.
# Velmorin::velmorin is the one name for it, built here or found installed.
add_library(velmorin SHARED ${PROJECT_SOURCE_DIR}/src/api/Exports.cpp)
add_library(Velmorin::velmorin ALIAS velmorin)
target_link_libraries(velmorin PRIVATE velmorin_core)
target_include_directories(velmorin PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_definitions(velmorin PRIVATE VELMORIN_BUILDING_LIBRARY)
set_target_properties(velmorin PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  EXPORT_NAME velmorin)
if(NOT WIN32)
  target_link_options(velmorin PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
endif()
