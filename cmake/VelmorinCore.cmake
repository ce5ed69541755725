# velmorin_core: every source of the library, one folder per subsystem, plus the
# platform implementation for the target. The shared library is the core plus
# the exports: libvelmorin.so on Linux, Velmorin.dll on Windows.

# The same on every platform.
set(VELMORIN_CORE_SOURCES
  src/diag/BaseName.cpp
  src/diag/ErrorCatalogue.cpp
  src/diag/ErrorReporter.cpp
  src/diag/LogLevel.cpp
  src/diag/LogWriter.cpp

  src/transport/CommandPrefix.cpp
  src/transport/CommandSend.cpp
  src/transport/ConnectCandidates.cpp
  src/transport/Connection.cpp
  src/transport/DispatcherThread.cpp
  src/transport/EventQueue.cpp
  src/transport/NetworkThread.cpp
  src/transport/ProtocolBase.cpp
  src/transport/TcpChannel.cpp
  src/transport/ThreadGroup.cpp

  src/audio_link/AudioLink.cpp
  src/audio_link/AudioMessages.cpp

  src/capture/WaveInDevice.cpp
  src/capture/WaveInDeviceList.cpp

  src/platform/CaptureLoss.cpp
  src/platform/PcmFormat.cpp
  src/platform/ResourceFaults.cpp

  src/api/CaptureLossLog.cpp
  src/api/CapturePump.cpp
  src/api/DeviceChoice.cpp
  src/api/DeviceChoiceLog.cpp
  src/api/StreamControl.cpp
  src/api/StreamState.cpp)

# Our wave-in layer over a capture backend: the library's own on POSIX (with
# ALSA), a test-only one on Windows (with the tests' scripted backend).
set(VELMORIN_EMULATED_WAVEIN_SOURCES
  src/platform/posix/WaveIn.cpp
  src/platform/posix/WaveInDriver.cpp)

set(VELMORIN_POSIX_SOURCES
  src/platform/posix/AlsaCaptureBackend.cpp
  src/platform/posix/AlsaRealCaptureBackend.cpp
  src/platform/posix/CaptureBackend.cpp
  src/platform/posix/Clock.cpp
  src/platform/posix/LogFile.cpp
  src/platform/posix/MessagePump.cpp
  src/platform/posix/PageMemory.cpp
  src/platform/posix/ProcessExit.cpp
  src/platform/posix/PulseCaptureBackend.cpp
  src/platform/posix/PulseCaptureStream.cpp
  src/platform/posix/PulseConnection.cpp
  src/platform/posix/RecordOverflowMeter.cpp
  src/platform/posix/Sockets.cpp
  src/platform/posix/SoundServer.cpp
  src/platform/posix/SystemCaptureBackend.cpp
  src/platform/posix/SystemError.cpp
  src/platform/posix/ThreadNotices.cpp
  src/platform/posix/Threads.cpp
  ${VELMORIN_EMULATED_WAVEIN_SOURCES})

# Everything of the Win32 layer but the wave-in, which is winmm in the
# library and the emulated one in the tests.
set(VELMORIN_WIN32_SOURCES
  src/platform/win32/Clock.cpp
  src/platform/win32/LogFile.cpp
  src/platform/win32/MessagePump.cpp
  src/platform/win32/NoticeSource.cpp
  src/platform/win32/PageMemory.cpp
  src/platform/win32/ProcessExit.cpp
  src/platform/win32/SocketWake.cpp
  src/platform/win32/Sockets.cpp
  src/platform/win32/SoundServer.cpp
  src/platform/win32/SystemError.cpp
  src/platform/win32/ThreadNotices.cpp
  src/platform/win32/Threads.cpp)
set(VELMORIN_WIN32_WAVEIN_SOURCES
  src/platform/win32/WaveIn.cpp)
set(VELMORIN_WIN32_TEST_WAVEIN_SOURCES
  src/platform/win32/EmulatedCaptureBackend.cpp
  ${VELMORIN_EMULATED_WAVEIN_SOURCES})

list(TRANSFORM VELMORIN_CORE_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
list(TRANSFORM VELMORIN_POSIX_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
list(TRANSFORM VELMORIN_WIN32_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
list(TRANSFORM VELMORIN_WIN32_WAVEIN_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
list(TRANSFORM VELMORIN_WIN32_TEST_WAVEIN_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)

if(WIN32)
  # Compiled once, linked into both cores below (an object library's objects
  # go into the targets that link it directly).
  add_library(velmorin_core_objects OBJECT ${VELMORIN_CORE_SOURCES} ${VELMORIN_WIN32_SOURCES})
  target_include_directories(velmorin_core_objects PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  # Windows 7 and later; <windows.h> without the rarely used parts and min/max.
  target_compile_definitions(velmorin_core_objects PUBLIC _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_libraries(velmorin_core_objects PUBLIC Threads::Threads ws2_32 winmm user32)

  add_library(velmorin_core STATIC ${VELMORIN_WIN32_WAVEIN_SOURCES})
  target_link_libraries(velmorin_core PUBLIC velmorin_core_objects)
  # The tests' core: the emulated wave-in over a backend the test installs.
  add_library(velmorin_test_core STATIC ${VELMORIN_WIN32_TEST_WAVEIN_SOURCES})
  target_link_libraries(velmorin_test_core PUBLIC velmorin_core_objects)
else()
  add_library(velmorin_core STATIC ${VELMORIN_CORE_SOURCES} ${VELMORIN_POSIX_SOURCES})
  target_include_directories(velmorin_core PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(velmorin_core PUBLIC Threads::Threads)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
  pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
  target_link_libraries(velmorin_core PUBLIC PkgConfig::ALSA PkgConfig::PULSE)
  # The tests run on the library's own core.
  add_library(velmorin_test_core ALIAS velmorin_core)
endif()

# The shared library a host loads: exports StartVelmorin and StopVelmorin only.
# Linux: libvelmorin.so -> libvelmorin.so.0 (the SONAME) -> libvelmorin.so.0.1.0.
# Windows: Velmorin.dll, importing only system DLLs.
# Velmorin::velmorin is the one name for it, built here or found installed.
add_library(velmorin SHARED ${PROJECT_SOURCE_DIR}/src/api/Exports.cpp)
add_library(Velmorin::velmorin ALIAS velmorin)
target_link_libraries(velmorin PRIVATE velmorin_core)
target_include_directories(velmorin PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_definitions(velmorin PRIVATE VELMORIN_BUILDING_LIBRARY)
if(WIN32)
  # The DLL's entry routine (tells the library's teardown a process exit from
  # an unload), its exports and its version resource; the import libraries.
  target_sources(velmorin PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/win32/DllEntry.cpp)
  include(${PROJECT_SOURCE_DIR}/cmake/VelmorinWindowsKit.cmake)
endif()
set_target_properties(velmorin PROPERTIES EXPORT_NAME velmorin)
if(WIN32)
  # The GNU import library for mingw-w64 linkers; Velmorin.lib, for
  # MSVC-style linkers, comes from VelmorinWindowsKit.cmake.
  set_target_properties(velmorin PROPERTIES OUTPUT_NAME Velmorin PREFIX "" IMPORT_PREFIX lib IMPORT_SUFFIX .dll.a)
else()
  set_target_properties(velmorin PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  target_link_options(velmorin PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
endif()
