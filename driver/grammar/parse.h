// Classification of a resource filename and the parsers of each service.
// All of them work on the record's name, which is upper-case and at most 99
// characters long.  A parser fills the record only when it accepts: a
// refused name leaves the record as it was.  Every refusal that has a message
// reports it once through ParseHooks::report.
#pragma once

#include <string_view>

#include "driver/grammar/hooks.h"
#include "driver/grammar/request.h"

namespace tarnwick::grammar {

struct Classification {
    RequestKind kind = RequestKind::unclassified;
    bool about_file = false;  // the name is the about file: let the file system open it
    bool accepted = false;    // false: the open fails (reported unless silent)
};

// Sorts a name into its kind.  Names of kinds 1-5 must have the form
// "\<letter>\options" without a further backslash.
Classification classify(std::string_view name, ParseHooks& hooks);

// The option parsers.  `file_io` is true for M (reads and writes) and false
// for V (mapped).
bool parse_master(Request& request, bool file_io, ParseHooks& hooks);
bool parse_slave(Request& request, ParseHooks& hooks);
bool parse_event(Request& request, ParseHooks& hooks);
bool parse_interrupt(Request& request, ParseHooks& hooks);

enum class OpenNameResult {
    accepted,    // kind and part filled (kinds 0 and 6 need no parser)
    about_file,  // not a resource: the about file
    refused,
};

// Classifies the record's name and runs the parser of its kind.  On success
// the record's kind, part, V-drive kind and (except for the log file, whose
// size the caller knows) file size are set.
OpenNameResult open_name(Request& request, ParseHooks& hooks);

}  // namespace tarnwick::grammar
