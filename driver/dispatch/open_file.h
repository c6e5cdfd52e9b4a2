#pragma once
// What the dispatch keeps for each open file beside its request record.

#include <cstdint>

#include "driver/dispatch/dispatch.h"
#include "driver/transfer/start_routine.h"
#include "driver/vdrive/vdrive.h"

namespace tarnwick::dispatch {

struct Dispatch::OpenFile {
    grammar::Request* record = nullptr;  // in the driver's request registry
    Opener opener;
    bool counted = false;  // this open raised the open count
    vdrive::VDrive::Entry* entry = nullptr;
    transfer::MasterFileState master;
    // Passes of the start routine using the record now, and a close waiting
    // for them to end (inside the synchronised call).
    int transfers = 0;
    bool closing = false;
};

}  // namespace tarnwick::dispatch
