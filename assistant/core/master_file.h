#pragma once
// The file of a master access document (*.vme): an archive in little-endian
// order of the stored fields (32-bit integers, 1-byte fields, 64-bit values
// as two 32-bit halves with the high half first, the registry key name as a
// counted text), then the data window's text with a 32-bit length.  Text
// is 8-bit (Latin-1) in the file and UTF-8 in the document.  Versions 1 and
// 2, which store fewer fields and number the bus release differently, are
// read too.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/core/master_document.h"

namespace tarnwick::assistant {

inline constexpr std::string_view kLaterVersionMessage =
    "This master memory file was written by a later version of Helmcraft.  You should read it with the same "
    "version.";

std::vector<std::uint8_t> write_master_file(const MasterDocument& doc);

enum class MasterLoad { loaded, later_version, truncated };
// Reads a file into `doc` (which is left as it was unless the file loads);
// the loaded document is unmodified and its timed operation stopped.
MasterLoad read_master_file(std::span<const std::uint8_t> bytes, MasterDocument& doc);

// The bus release of a version 1 or 2 file as the current choice.
std::int32_t convert_bus_release(std::int32_t version, std::int32_t stored);

// Counted text of the archive: one length byte below 255, else 0xFF and a
// 16-bit length below 0xFFFE, else 0xFF, 0xFFFF and a 32-bit length.
void append_counted_text(std::vector<std::uint8_t>& out, std::string_view bytes);

// Saves and loads a document file; `error` says why one failed.
bool save_master_document(const std::filesystem::path& path, const MasterDocument& doc, std::string& error);
bool load_master_document(const std::filesystem::path& path, MasterDocument& doc, MasterLoad& result,
                          std::string& error);

}  // namespace tarnwick::assistant
