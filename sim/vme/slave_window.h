// A slave's window on the backplane: maps, moves and unmaps the range the
// slave decodes.  Chip models keep one per slave image.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/vme/backplane.h"

namespace tarnwick::sim::vme {

class SlaveWindow {
public:
    SlaveWindow(Backplane& bus, Slave& slave) : bus_(bus), slave_(slave) {}
    ~SlaveWindow() { unmap(); }
    SlaveWindow(const SlaveWindow&) = delete;
    SlaveWindow& operator=(const SlaveWindow&) = delete;

    // Maps the window, or moves it when mapped already (atomically: no cycle
    // sees it half-moved).  On an error the previous mapping stays.
    MapError map(const WindowPlacement& placement);
    void unmap();
    // Maps the window where a chip's registers put it (moving it only when
    // that changed), or unmaps it (nullopt).  A window that cannot be placed
    // (it overlaps another) answers nothing.
    void place(const std::optional<WindowPlacement>& placement);
    bool mapped() const { return id_ != 0; }
    const WindowPlacement& placement() const { return placement_; }

private:
    Backplane& bus_;
    Slave& slave_;
    uint32_t id_ = 0;
    WindowPlacement placement_;
};

}  // namespace tarnwick::sim::vme
