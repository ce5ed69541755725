#pragma once
// Called by the DLL's entry routine only.
namespace platform {

// From now on ProcessIsExiting() is true.
void MarkProcessExiting();

}  // namespace platform
