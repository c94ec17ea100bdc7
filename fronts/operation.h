#pragma once

// The four things a front can do to a unit, each run by the bootloader workers.
enum class Operation {
    Update,         // bootload_thread
    ExitBootload,   // exit_bootload_thread
    Query,          // one mode-0 request through the request queue
    EnterBootload,  // mode-1 requests through the queue, one more per round the unit stays put
};
