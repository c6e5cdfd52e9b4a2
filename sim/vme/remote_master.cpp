#include "sim/vme/remote_master.h"

namespace tarnwick::sim::vme {

RemoteMaster::RemoteMaster(Backplane& bus, std::string name) : Master(bus, std::move(name)) {}

RemoteMaster::~RemoteMaster() { join(); }

bool RemoteMaster::hog(Nanoseconds duration, Nanoseconds timeout) { return bus_.hog(id_, duration, timeout); }

bool RemoteMaster::hog_until_stopped(Nanoseconds timeout) { return lock(timeout); }

void RemoteMaster::stop_hog() { unlock_all(); }

void RemoteMaster::start(std::function<void(RemoteMaster&)> work) {
    // Assigning over a joinable std::thread would terminate the program.
    join();
    thread_ = std::thread([this, work = std::move(work)] { work(*this); });
}

void RemoteMaster::join() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace tarnwick::sim::vme
