// The per-run state shared by the preprocessor, the tokeniser and the token
// reader: the current position, the include list, the identifier, function
// and label tables, and the two services the front end needs from outside
// (include files and the built-in names).
#pragma once

#include "front/errors.h"
#include "front/function_table.h"
#include "front/identifier_table.h"
#include "front/include_files.h"

namespace tarnwick::kernelc::front {

struct FrontContext {
    Position position;     // file index and line of the text or token being handled
    IncludeList includes;  // read by the debugger (current file name, name of an index)
    IdentifierTable identifiers;
    FunctionTable functions;
    LabelTable labels;
    IncludeReader* reader = nullptr;  // not owned; none: every #include fails with error 67
    BuiltinLookup builtin;            // empty: no name is a built-in

    // Forgets everything of the previous run (the services stay).
    void reset() {
        position = {};
        includes.clear();
        identifiers.clear();
        functions.clear();
        labels.clear();
    }
};

}  // namespace tarnwick::kernelc::front
