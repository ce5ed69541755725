#pragma once
// The library's threads in this process, told apart by creation order: a
// start creates the receive and dispatcher threads of the connection, then
// the recording thread, the PulseAudio client's thread (which libpulse names)
// and the capture thread. The order is checked against the call each of the
// first two waits in: the receive thread in a socket wait (poll, epoll, recv),
// the dispatcher in a futex, a socket wait or a read (an event descriptor).
#include <sys/types.h>

#include <string>
#include <vector>

struct ThreadRole {
    pid_t tid;
    std::string strRole;  // receive, dispatcher, recording, pulse-client, capture, other
};

// The threads that are not among vecBefore (taken before the start).
// bChecked: the first two were seen waiting where the receive and dispatcher
// threads wait (each looked at up to 100 times, 1 ms apart).
std::vector<ThreadRole> NameNewThreads(const std::vector<pid_t>& vecBefore, bool& bChecked);
