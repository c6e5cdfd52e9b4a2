/*
 * Merges the drive calls of many sources into one level per line. drive() adds or removes the
 * source's id in the line's list, and the observer is called only when that list turns from empty
 * to non-empty or back. observer_mutex_ is taken before mutex_ and stays held during the callback,
 * so an observer must not call drive() or set_observer(); asserted() needs just mutex_, released
 * by then.
 */
#include "sim/interrupt_lines.h"

#include <algorithm>
#include <stdexcept>

namespace tarnwick::sim {

InterruptLineSet::InterruptLineSet(unsigned count) : lines_(count) {}

InterruptLineSet::Source InterruptLineSet::add_source(unsigned line) {
    std::lock_guard lock(mutex_);
    if (line >= lines_.size()) throw std::out_of_range("interrupt line " + std::to_string(line) + " does not exist");
    return Source{line, next_id_++};
}

void InterruptLineSet::drive(const Source& source, bool asserted) {
    // Hold the observer lock across the state change and the notification so
    // that the observer sees the changes of one line in order.
    std::lock_guard olock(observer_mutex_);
    bool changed = false;
    bool now = false;
    {
        std::lock_guard lock(mutex_);
        if (source.line >= lines_.size()) return;
        auto& d = lines_[source.line].driving;
        const bool before = !d.empty();
        auto it = std::find(d.begin(), d.end(), source.id);
        if (asserted && it == d.end()) d.push_back(source.id);
        // With sources 1 and 2 driving, releasing 1 leaves the line asserted and reports nothing.
        if (!asserted && it != d.end()) d.erase(it);
        now = !d.empty();
        changed = before != now;
    }
    if (changed && observer_) observer_(source.line, now);
}

void InterruptLineSet::pulse(const Source& source) {
    drive(source, true);
    drive(source, false);
}

bool InterruptLineSet::asserted(unsigned line) const {
    std::lock_guard lock(mutex_);
    return line < lines_.size() && !lines_[line].driving.empty();
}

void InterruptLineSet::set_observer(Observer observer) {
    std::lock_guard olock(observer_mutex_);
    observer_ = std::move(observer);
}

}  // namespace tarnwick::sim
