#include "driver/grammar/parse.h"

namespace tarnwick::grammar {

OpenNameResult open_name(Request& request, ParseHooks& hooks) {
    const Classification cls = classify(request.name(), hooks);
    if (cls.about_file) return OpenNameResult::about_file;
    if (!cls.accepted) return OpenNameResult::refused;

    bool ok = false;
    switch (cls.kind) {
        case RequestKind::device_file:
            request.kind = RequestKind::device_file;
            request.vdrive_kind = 0;
            request.vdrive_file_size = 0;
            request.part = std::monostate{};
            return OpenNameResult::accepted;
        case RequestKind::log_file:
            request.kind = RequestKind::log_file;
            request.vdrive_kind = kVdriveLogFile;
            request.part = std::monostate{};
            return OpenNameResult::accepted;
        case RequestKind::master: ok = parse_master(request, true, hooks); break;
        case RequestKind::mapped: ok = parse_master(request, false, hooks); break;
        case RequestKind::slave: ok = parse_slave(request, hooks); break;
        case RequestKind::interrupt_processing: ok = parse_interrupt(request, hooks); break;
        case RequestKind::event: ok = parse_event(request, hooks); break;
        case RequestKind::unclassified: break;
    }
    return ok ? OpenNameResult::accepted : OpenNameResult::refused;
}

}  // namespace tarnwick::grammar
