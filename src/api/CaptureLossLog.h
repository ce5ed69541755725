#pragma once
// Sound the capture lost because its reader fell behind goes into the
// library's log at NOTICE, one line a loss:
//   "Capture overrun: <ms> ms of sound lost, the reader fell behind"
// and into the stream's status (which tells a loss during a reconnect apart).

// Installs the report for the capture devices of this library.
void InstallCaptureLossLog();
