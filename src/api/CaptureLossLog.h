#pragma once
// Sound the capture lost because its reader fell behind goes into the
// library's log at NOTICE, one line a loss:
//   "Capture overrun: <ms> ms of sound lost, the reader fell behind"

// Installs the report for the capture devices of this library.
void InstallCaptureLossLog();
