#include "assistant/core/log_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/unique_fd.h"

namespace tarnwick::assistant {

namespace fs = std::filesystem;

std::size_t LogDocument::line_count() const {
    std::size_t lines = 1;
    for (std::size_t at = text_.find("\r\n"); at != std::string::npos; at = text_.find("\r\n", at + 2)) ++lines;
    return lines;
}

bool LogDocument::trim() {
    std::size_t at = 0;
    for (std::size_t line = 0; line < kLineLimit; ++line) {
        at = text_.find("\r\n", at);
        if (at == std::string::npos) return false;
        at += 2;
    }
    if (at >= text_.size()) return false;
    text_.resize(at);
    return true;
}

bool read_text_file(const fs::path& path, std::string& out, std::string& error) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        error = path.string() + ": " + std::strerror(errno);
        return false;
    }
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return true;
        } else if (errno != EINTR) {
            error = path.string() + ": " + std::strerror(errno);
            return false;
        }
    }
}

bool write_text_file(const fs::path& path, std::string_view text, std::string& error) {
    std::string temporary = path.string() + ".XXXXXX";
    platform::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    auto fail = [&](const std::string& what) {
        error = what + ": " + std::strerror(errno);
        if (fd) ::unlink(temporary.c_str());
        return false;
    };
    if (!fd) return fail(path.string());
    struct stat st {};
    const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    if (::fchmod(fd.get(), mode) != 0) return fail(temporary);
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(temporary);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return fail(temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(path.string());
    fd.reset();
    return true;
}

bool ensure_file(const fs::path& path, std::string& error) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
    if (fd) return true;
    error = path.string() + ": " + std::strerror(errno);
    return false;
}

void real_sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

bool save_with_retries(const fs::path& path, std::string_view text, std::string& error, int tries,
                       const Sleeper& sleep) {
    for (int attempt = 1; attempt <= tries; ++attempt) {
        if (write_text_file(path, text, error)) return true;
        if (attempt < tries) sleep(std::chrono::seconds(1));
    }
    return false;
}

std::string eight_bit_to_utf8(std::string_view text) {
    // Valid UTF-8 (plain ASCII included) is kept.
    bool valid = true;
    for (std::size_t i = 0; i < text.size() && valid;) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > text.size()) {
            valid = false;
            break;
        }
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) valid = false;
        i += n;
    }
    return valid ? std::string(text) : latin1_to_utf8(text);
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace tarnwick::assistant
