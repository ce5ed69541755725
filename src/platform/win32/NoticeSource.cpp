// Windows' thread message queues take no notice sources: a device of the
// emulated wave-in layer (the tests') reads on a thread of its own there.
#include "platform/NoticeSource.h"

namespace platform {

bool AttachNoticeSource(ThreadId, NoticeSource*) { return false; }

void DetachNoticeSource(ThreadId, NoticeSource*) {}

void RequestNoticeWork(ThreadId) {}

}  // namespace platform
