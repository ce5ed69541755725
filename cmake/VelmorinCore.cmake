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

  src/capture/CaptureDeviceList.cpp
  src/capture/CaptureRequest.cpp
  src/capture/ProductName.cpp

  src/platform/CaptureLoss.cpp
  src/platform/ResourceFaults.cpp

  src/api/CaptureLossLog.cpp
  src/api/CapturePump.cpp
  src/api/PeakLevel.cpp
  src/api/DeviceChoice.cpp
  src/api/DeviceChoiceLog.cpp
  src/api/StreamControl.cpp
  src/api/StatusRecord.cpp
  src/api/StreamState.cpp)

# The wave-in recorder and its capture source: the library's on Windows; on
# POSIX only in the tests and benchmarks, over the fake wave-in.
set(VELMORIN_WAVEIN_RECORDER_SOURCES
  src/capture/WaveInDevice.cpp
  src/capture/WaveInDeviceList.cpp
  src/capture/wave_in/WaveInSource.cpp
  src/platform/PcmFormat.cpp)

# The fake wave-in layer over a backend a test installs (tests/support/fake_winmm).
set(VELMORIN_FAKE_WAVEIN_SOURCES
  tests/support/fake_winmm/CaptureBackend.cpp
  tests/support/fake_winmm/WaveIn.cpp
  tests/support/fake_winmm/WaveInDriver.cpp)

set(VELMORIN_POSIX_SOURCES
  src/capture/StreamSource.cpp
  src/capture/alsa/AlsaRecordStream.cpp
  src/capture/alsa/AlsaSource.cpp
  src/capture/posix/PlatformSources.cpp
  src/capture/posix/SystemSource.cpp
  src/capture/pulse/PulseRecordStream.cpp
  src/capture/pulse/PulseSource.cpp

  src/platform/posix/Environment.cpp
  src/platform/posix/LogFile.cpp
  src/platform/posix/MessagePump.cpp
  src/platform/posix/ProcessExit.cpp
  src/platform/posix/RecordOverflowMeter.cpp
  src/platform/posix/Sockets.cpp)
# The loopback of what the PC plays: the library's on Windows; on POSIX only
# in the tests (over a scripted loopback; the system has none here).
set(VELMORIN_LOOPBACK_SOURCES
  src/capture/loopback/FrameConverter.cpp
  src/capture/loopback/LoopbackSource.cpp
  src/capture/loopback/SilencePacer.cpp)
set(VELMORIN_POSIX_LOOPBACK_SOURCES
  src/platform/posix/LoopbackCapture.cpp)

# What the recorder needs of the platform on POSIX (with the fake wave-in).
set(VELMORIN_POSIX_RECORDER_SOURCES
  src/platform/posix/PageMemory.cpp
  src/platform/posix/ThreadNotices.cpp
  src/platform/posix/Threads.cpp)

# Everything of the Win32 layer but the wave-in, which is winmm in the
# library and the emulated one in the tests.
set(VELMORIN_WIN32_SOURCES
  src/platform/win32/Environment.cpp
  src/platform/win32/LogFile.cpp
  src/platform/win32/LoopbackCapture.cpp
  src/platform/win32/MessagePump.cpp
  src/platform/win32/NoticeSource.cpp
  src/platform/win32/PageMemory.cpp
  src/platform/win32/ProcessExit.cpp
  src/platform/win32/SocketWake.cpp
  src/platform/win32/Sockets.cpp
  src/platform/win32/ThreadNotices.cpp
  src/platform/win32/Threads.cpp
  src/capture/win32/PlatformSources.cpp)
set(VELMORIN_WIN32_WAVEIN_SOURCES
  src/platform/win32/WaveIn.cpp)

list(TRANSFORM VELMORIN_CORE_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
list(TRANSFORM VELMORIN_POSIX_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
list(TRANSFORM VELMORIN_WIN32_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
list(TRANSFORM VELMORIN_WIN32_WAVEIN_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
list(TRANSFORM VELMORIN_WAVEIN_RECORDER_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
list(TRANSFORM VELMORIN_FAKE_WAVEIN_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
list(TRANSFORM VELMORIN_POSIX_RECORDER_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
list(TRANSFORM VELMORIN_LOOPBACK_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
list(TRANSFORM VELMORIN_POSIX_LOOPBACK_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)

# The wire and the little of the platform the projector emulator needs too:
# the messages and the prefix, the sample formats (headers), the clock, the
# system's error texts and whether a sound server answers. The emulator links
# these, not the core.
add_library(velmorin_wire STATIC ${PROJECT_SOURCE_DIR}/src/audio_link/AudioMessages.cpp)
target_include_directories(velmorin_wire PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
if(WIN32)
  add_library(velmorin_platform_base STATIC
    ${PROJECT_SOURCE_DIR}/src/platform/win32/Clock.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/win32/SoundServer.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/win32/SystemError.cpp)
  target_compile_definitions(velmorin_platform_base PUBLIC _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_libraries(velmorin_platform_base PUBLIC ws2_32)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
  add_library(velmorin_platform_base STATIC
    ${PROJECT_SOURCE_DIR}/src/platform/posix/Clock.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/posix/PulseConnection.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/posix/SoundServer.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/posix/SystemError.cpp)
  target_link_libraries(velmorin_platform_base PUBLIC PkgConfig::PULSE)
endif()
target_include_directories(velmorin_platform_base PUBLIC ${PROJECT_SOURCE_DIR}/src)

# The peak level of every captured buffer is a scan of it: vector code keeps
# it at a few hundred nanoseconds per buffer (the build's -O2 leaves it scalar).
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/api/PeakLevel.cpp
  PROPERTIES COMPILE_OPTIONS -ftree-vectorize)

if(WIN32)
  # Compiled once, linked into both cores below (an object library's objects
  # go into the targets that link it directly).
  add_library(velmorin_core_objects OBJECT ${VELMORIN_CORE_SOURCES} ${VELMORIN_WIN32_SOURCES}
    ${VELMORIN_WAVEIN_RECORDER_SOURCES} ${VELMORIN_LOOPBACK_SOURCES})
  target_include_directories(velmorin_core_objects PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  # Windows 7 and later; <windows.h> without the rarely used parts and min/max.
  target_compile_definitions(velmorin_core_objects PUBLIC _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_libraries(velmorin_core_objects PUBLIC velmorin_wire velmorin_platform_base Threads::Threads ws2_32 winmm
    user32 ole32)

  add_library(velmorin_core STATIC ${VELMORIN_WIN32_WAVEIN_SOURCES})
  target_link_libraries(velmorin_core PUBLIC velmorin_core_objects)
  # The tests' core: the fake wave-in over a backend the test installs.
  if(VELMORIN_BUILD_TESTS OR VELMORIN_BUILD_BENCH)
    add_library(velmorin_test_core STATIC ${VELMORIN_FAKE_WAVEIN_SOURCES})
    target_link_libraries(velmorin_test_core PUBLIC velmorin_core_objects)
    target_include_directories(velmorin_test_core PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  endif()
else()
  add_library(velmorin_core STATIC ${VELMORIN_CORE_SOURCES} ${VELMORIN_POSIX_SOURCES})
  target_include_directories(velmorin_core PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(velmorin_core PUBLIC velmorin_wire velmorin_platform_base Threads::Threads)
  pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
  target_link_libraries(velmorin_core PUBLIC PkgConfig::ALSA PkgConfig::PULSE)
  # The tests' core: the library's, and the wave-in recorder over the fake
  # wave-in, so the recorder runs under the sanitizers here too.
  if(VELMORIN_BUILD_TESTS OR VELMORIN_BUILD_BENCH)
    add_library(velmorin_test_core STATIC ${VELMORIN_WAVEIN_RECORDER_SOURCES} ${VELMORIN_POSIX_RECORDER_SOURCES}
      ${VELMORIN_FAKE_WAVEIN_SOURCES} ${VELMORIN_LOOPBACK_SOURCES} ${VELMORIN_POSIX_LOOPBACK_SOURCES})
    target_link_libraries(velmorin_test_core PUBLIC velmorin_core)
    target_include_directories(velmorin_test_core PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  endif()
endif()

# The shared library a host loads: exports StartVelmorin, StopVelmorin and VelmorinGetStatus only.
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
