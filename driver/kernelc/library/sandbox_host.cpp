#include "library/sandbox_host.h"

namespace tarnwick::kernelc::library {

SandboxHost::SandboxHost() = default;

SandboxHost::~SandboxHost() { files_.close_all(); }

void SandboxHost::set_include_dir(const std::filesystem::path& dir) {
    includes_ = std::make_unique<front::DirectoryIncludeReader>(dir);
}

void SandboxHost::status_message(int kind, std::string_view text) {
    ring_.push_back({kind, std::string(text), origin_});
    if (messages_) {
        if (kind == 0)
            std::fprintf(messages_, "[%s asks to start: %.*s]\n", origin_.c_str(), int(text.size()), text.data());
        else
            std::fwrite(text.data(), 1, text.size(), messages_);
        std::fflush(messages_);
    }
    if (!status_log_.empty()) {
        if (std::FILE* f = std::fopen(status_log_.c_str(), "a")) {
            // One line per record; control characters of the text are escaped so
            // that a message cannot forge a line of its own.
            std::string line = std::to_string(kind) + "\t" + origin_ + "\t";
            for (char c : text) {
                unsigned char u = static_cast<unsigned char>(c);
                if (u == '\\')
                    line += "\\\\";
                else if (u < 32 || u == 127) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", u);
                    line += buf;
                } else
                    line += c;
            }
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), f);
            std::fclose(f);
        }
    }
}

std::int64_t SandboxHost::file_open(std::string_view name, int flags, std::uint32_t* status) {
    std::uint32_t s = 0;
    std::int64_t h = files_.open(name, flags, s);
    if (status) *status = s;
    return h;
}

std::int64_t SandboxHost::file_read(std::int64_t handle, std::span<std::uint8_t> buffer) {
    std::uint32_t s = 0;
    return files_.read(handle, buffer, s);
}

std::int64_t SandboxHost::file_write(std::int64_t handle, std::span<const std::uint8_t> bytes) {
    std::uint32_t s = 0;
    return files_.write(handle, bytes, s);
}

std::int64_t SandboxHost::file_seek(std::int64_t handle, std::int64_t offset, int whence) {
    std::uint32_t s = 0;
    return files_.seek(handle, offset, whence, s);
}

}  // namespace tarnwick::kernelc::library
