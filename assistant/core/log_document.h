#pragma once
// The operations log as a document: plain text with CRLF line ends, newest
// lines first, kept to the newest 1000 lines; read whole and written whole.
// The local log is also what the daemon serves as TRNWLOG.TXT, so a save
// writes a temporary file and renames it over the old one: a reader sees the
// old text or the new, never a truncated file.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tarnwick::assistant {

class LogDocument {
public:
    static constexpr std::size_t kLineLimit = 1000;

    const std::string& text() const { return text_; }
    void set_text(std::string text) { text_ = std::move(text); }
    void insert_at_start(std::string_view text) { text_.insert(0, text); }
    // Lines as an edit view counts them: a text ending in CRLF has an empty
    // last line.
    std::size_t line_count() const;
    // With more than kLineLimit lines, drops everything from the start of
    // line kLineLimit on; true when something was dropped.
    bool trim();

private:
    std::string text_;
};

// Reads a whole file; a missing file is an error (error says why).
bool read_text_file(const std::filesystem::path& path, std::string& out, std::string& error);
// Writes a whole file through a temporary file in the same directory and a
// rename; the file keeps its permissions (0644 when new).
bool write_text_file(const std::filesystem::path& path, std::string_view text, std::string& error);
// Creates an empty file when none exists.
bool ensure_file(const std::filesystem::path& path, std::string& error);

// Saves with up to `tries` attempts, waiting between them; error holds the
// last attempt's reason.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
void real_sleep(std::chrono::milliseconds duration);
bool save_with_retries(const std::filesystem::path& path, std::string_view text, std::string& error, int tries = 10,
                       const Sleeper& sleep = real_sleep);

// 8-bit text of the driver and of Kernel C as UTF-8: UTF-8 stays as it is,
// anything else is taken as Latin-1.
std::string eight_bit_to_utf8(std::string_view text);
// Latin-1 bytes as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace tarnwick::assistant
