#include "projector/ProjectorStats.h"

namespace projector {

const ConnectionStats* ProjectorStats::Connection(uint32_t nIndex) const {
    // Records are kept in index order, starting at 1.
    if (nIndex == 0 || nIndex > vecConnections.size()) return nullptr;
    return &vecConnections[nIndex - 1];
}

}  // namespace projector
