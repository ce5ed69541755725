#pragma once
// The failure texts of the stream sources (the wave-in recorder keeps its own).
// Callers may compare by address: each text is one object.

namespace capture_failure {

inline constexpr const char* kNoSuchDevice = "No such capture device.";
inline constexpr const char* kFormatRefused = "The capture device cannot record this format.";
inline constexpr const char* kNoServer = "No sound server answered.";
inline constexpr const char* kDeviceBusy = "The capture device is in use.";
inline constexpr const char* kDeviceFailed = "The capture device failed.";
inline constexpr const char* kNoMemory = "Can't allocate memory for the capture buffer.";
inline constexpr const char* kNoThread = "Can't create the recording thread.";

}  // namespace capture_failure
