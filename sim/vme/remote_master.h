// A master standing for another board in the chassis: tests drive it to
// read and write VME space (our slave windows included), to acknowledge
// interrupts and to hog the bus.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "sim/vme/master.h"

namespace tarnwick::sim::vme {

class RemoteMaster final : public Master {
public:
    explicit RemoteMaster(Backplane& bus, std::string name = "remote");
    ~RemoteMaster() override;

    // Takes the bus (waiting up to `timeout`) and holds it for `duration` of
    // machine time: it is released when the clock reaches the end, or by
    // stop_hog().
    bool hog(Nanoseconds duration, Nanoseconds timeout = kForever);
    // Holds the bus until stop_hog().
    bool hog_until_stopped(Nanoseconds timeout = kForever);
    void stop_hog();

    // Runs work on the remote master's own thread; join() waits for it.
    void start(std::function<void(RemoteMaster&)> work);
    void join();

private:
    std::thread thread_;
};

}  // namespace tarnwick::sim::vme
