// Set by the DLL's entry routine (DllEntry.cpp) when the process exits; in a
// program that links the library statically it stays false, since a program's
// static destructors run before the system kills any thread.
#include "platform/ProcessExit.h"
#include "platform/win32/ProcessExitMark.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<bool> g_bProcessExiting{false};
}  // namespace

bool ProcessIsExiting() { return g_bProcessExiting.load(); }

void MarkProcessExiting() { g_bProcessExiting.store(true); }

}  // namespace platform
