#include "console_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

namespace tarnwick::kernelc {

namespace {
constexpr std::uint32_t kNoSuchFile = 0xC000000F;
constexpr std::uint32_t kAccessDenied = 0xC0000022;
constexpr std::uint32_t kPathSyntaxBad = 0xC000003B;

// A name the sandbox accepts: relative, no "." or ".." components.
bool safe_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      std::string_view part = name.substr(start, i - start);
      if (part.empty() || part == "." || part == ".." || part.find(':') != std::string_view::npos) return false;
      start = i + 1;
    }
  }
  return true;
}
}  // namespace

ConsoleHost::~ConsoleHost() {
  for (auto& [h, fd] : files_) ::close(fd);
  if (files_dir_ >= 0) ::close(files_dir_);
}

void ConsoleHost::set_include_dir(const std::filesystem::path& dir) {
  includes_ = std::make_unique<front::DirectoryIncludeReader>(dir);
}

void ConsoleHost::set_files_dir(const std::filesystem::path& dir) {
  if (files_dir_ >= 0) ::close(files_dir_);
  files_dir_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int ConsoleHost::console_write(std::span<const std::uint8_t> bytes) {
  std::size_t n = std::fwrite(bytes.data(), 1, bytes.size(), out_);
  return n == 0 && !bytes.empty() ? -1 : int(n);
}

int ConsoleHost::console_getc() {
  // Output written so far appears before the program waits for input.
  std::fflush(out_);
  int c = std::fgetc(in_);
  return c == EOF ? -1 : c;
}

void ConsoleHost::status_message(int kind, std::string_view text) {
  std::fprintf(stderr, "kcrun: status %d: %.*s\n", kind, int(text.size()), text.data());
}

std::int64_t ConsoleHost::file_open(std::string_view name, int flags, std::uint32_t* status) {
  auto fail = [&](std::uint32_t s) {
    if (status) *status = s;
    return std::int64_t(-1);
  };
  if (files_dir_ < 0) return fail(kAccessDenied);
  if (!safe_name(name)) return fail(kPathSyntaxBad);
  std::string path(name);
  for (char& c : path)
    if (c == '\\') c = '/';
  int access = flags & 3;
  if (access == 3) return fail(kAccessDenied);
  int oflags = (access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR) | O_CLOEXEC | O_NOFOLLOW;
  switch (flags & 0x700) {
    case 0x100: oflags |= O_CREAT; break;
    case 0x200: oflags |= O_CREAT | O_TRUNC; break;
    case 0x300: oflags |= O_CREAT | O_TRUNC; break;
    case 0x500: case 0x700: oflags |= O_CREAT | O_EXCL; break;
    case 0x600: oflags |= O_TRUNC; break;
    default: break;
  }
  int fd = ::openat(files_dir_, path.c_str(), oflags, 0644);
  if (fd < 0) return fail(errno == EACCES ? kAccessDenied : kNoSuchFile);
  if (flags & 0x800) ::lseek(fd, 0, SEEK_END);
  std::int64_t h = next_handle_++;
  files_[h] = fd;
  if (status) *status = 0;
  return h;
}

int ConsoleHost::file_close(std::int64_t handle) {
  auto it = files_.find(handle);
  if (it == files_.end()) return -1;
  int rc = ::close(it->second);
  files_.erase(it);
  return rc == 0 ? 0 : -1;
}

std::int64_t ConsoleHost::file_read(std::int64_t handle, std::span<std::uint8_t> buffer) {
  auto it = files_.find(handle);
  if (it == files_.end()) return -1;
  return ::read(it->second, buffer.data(), buffer.size());
}

std::int64_t ConsoleHost::file_write(std::int64_t handle, std::span<const std::uint8_t> bytes) {
  auto it = files_.find(handle);
  if (it == files_.end()) return -1;
  return ::write(it->second, bytes.data(), bytes.size());
}

std::int64_t ConsoleHost::file_seek(std::int64_t handle, std::int64_t offset, int whence) {
  auto it = files_.find(handle);
  if (it == files_.end() || whence < 0 || whence > 2) return -1;
  return ::lseek(it->second, offset, whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END);
}

std::int64_t ConsoleHost::perf_counter() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace tarnwick::kernelc
