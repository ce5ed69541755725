#pragma once
// Test seam for the resources the recorder asks the system for: a test may
// install a ResourceFaults object that makes CreateWorkerThread or
// AllocatePages fail, so the recorder's failure paths can be exercised.
// Nothing is installed in the library.

namespace platform {

enum class ResourceKind {
    kWorkerThread,  // CreateWorkerThread
    kPages,         // AllocatePages
};

class ResourceFaults {
public:
    // True when this request must fail.
    virtual bool FailRequest(ResourceKind kind) = 0;

protected:
    ~ResourceFaults() = default;
};

// Installs (nullptr removes) the process-wide fault source.
void SetResourceFaults(ResourceFaults* pFaults);

// Asked by the resource functions before they reach the system.
bool ResourceRequestFails(ResourceKind kind);

}  // namespace platform
