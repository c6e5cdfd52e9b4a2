#pragma once
// The resource filename of a master access document: the text an
// application opens to reach the document's VME range with its choices, and
// the title of the document's window.

#include <string>
#include <string_view>

#include "assistant/core/master_document.h"

namespace tarnwick::assistant {

// The chassis root of the local chassis.  A root that does not begin with
// "V" is a remote chassis (another machine's V drive).
inline constexpr std::string_view kLocalChassisRoot = "V:\\";
bool is_remote_chassis(std::string_view chassis_root);

// With transfer engine "DMA - single VME addr" the range is one item of the
// transfer width at a start rounded down to 8, and every field that follows
// the range follows it.  True when something changed.
bool apply_single_address_rule(MasterDocument& doc);

// The chassis root, "M\" and the options of the document's choices.
std::string master_resource_name(const MasterDocument& doc, std::string_view chassis_root);

// Applies the single-address rule, builds the name and stores it in the
// document.
const std::string& rebuild_resource_name(MasterDocument& doc, std::string_view chassis_root);

// The window's title: the document's title and which chassis it works on.
std::string master_window_title(std::string_view document_title, std::string_view chassis_root);

}  // namespace tarnwick::assistant
