// kcrun's host: the program's console on stdin/stdout, include files from a
// directory, files confined to a sandbox directory.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/host.h"

namespace tarnwick::kernelc {

class ConsoleHost final : public Host {
 public:
  ConsoleHost(std::FILE* in, std::FILE* out) : in_(in), out_(out) {}
  ~ConsoleHost() override;

  void set_include_dir(const std::filesystem::path& dir);
  // Files the program opens are looked up below this directory only.
  void set_files_dir(const std::filesystem::path& dir);

  int console_write(std::span<const std::uint8_t> bytes) override;
  int console_getc() override;
  void console_flush_output() override { std::fflush(out_); }
  void console_discard_input() override {}
  void status_message(int kind, std::string_view text) override;
  front::IncludeReader* include_reader() override { return includes_.get(); }

  std::int64_t file_open(std::string_view name, int flags, std::uint32_t* status) override;
  int file_close(std::int64_t handle) override;
  std::int64_t file_read(std::int64_t handle, std::span<std::uint8_t> buffer) override;
  std::int64_t file_write(std::int64_t handle, std::span<const std::uint8_t> bytes) override;
  std::int64_t file_seek(std::int64_t handle, std::int64_t offset, int whence) override;
  std::int64_t perf_counter() override;
  std::int64_t perf_frequency() override { return 1000000000; }

 private:
  std::FILE* in_;
  std::FILE* out_;
  std::unique_ptr<front::DirectoryIncludeReader> includes_;
  int files_dir_ = -1;  // directory descriptor of the sandbox
  std::map<std::int64_t, int> files_;  // program handle -> descriptor
  std::int64_t next_handle_ = 1;
};

}  // namespace tarnwick::kernelc
