#pragma once
// One event read by the receive thread and waiting for the dispatcher thread.
#include <cstdint>
#include <string>

struct QueuedEvent {
    uint8_t byCode = 0;
    std::string strPayload;
};
