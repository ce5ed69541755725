#include "platform/ProcessExit.h"

namespace platform {

// Static destruction runs with every thread alive: an ordinary teardown.
bool ProcessIsExiting() { return false; }

}  // namespace platform
