// Real-time scheduling for the audio output thread, the way desktop audio programs on Linux
// get it: SCHED_FIFO directly where the resource limit (RLIMIT_RTPRIO) or the user's rights
// allow it, else from the RealtimeKit service on the system bus, which PipeWire and
// PulseAudio clients use. Without it a busy machine makes the device's callback late.
//
// Thread contract: any thread but the audio thread itself: a request may wait up to a
// second for each of three calls on the system bus, so the audio thread hands its id to
// another thread that asks.
#pragma once

namespace marivell {

enum class realtime_grant {
    not_asked,     // no output thread has run yet
    direct,        // SCHED_FIFO set by the program itself
    realtimekit,   // SCHED_FIFO granted by RealtimeKit
    refused,       // neither: the thread runs at the normal priority
};

struct realtime_result {
    realtime_grant grant = realtime_grant::not_asked;
    int priority = 0;   // the SCHED_FIFO priority granted
};

// Asks real-time scheduling for thread `thread_id` (the system's id, gettid) of this
// process, logs what was granted and keeps it as the latest result.
realtime_result request_realtime_scheduling(long thread_id);
// The latest request's result.
realtime_result get_realtime_result();

}  // namespace marivell
