#pragma once
// What the dispatch keeps for each open file beside its request record.

#include <cstdint>

#include "driver/dispatch/dispatch.h"
#include "driver/vdrive/vdrive.h"

namespace tarnwick::dispatch {

struct Dispatch::OpenFile {
    grammar::Request* record = nullptr;  // in the driver's request registry
    Opener opener;
    bool counted = false;  // this open raised the open count
    vdrive::VDrive::Entry* entry = nullptr;
};

}  // namespace tarnwick::dispatch
