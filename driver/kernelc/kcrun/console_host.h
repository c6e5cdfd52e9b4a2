// kcrun's host: the program's console on stdin/stdout; files, include files,
// messages and the status ring come from the library's sandbox host.
#pragma once

#include <cstdio>

#include "library/sandbox_host.h"

namespace tarnwick::kernelc {

class ConsoleHost final : public library::SandboxHost {
 public:
  ConsoleHost(std::FILE* in, std::FILE* out) : in_(in), out_(out) {}

  int console_write(std::span<const std::uint8_t> bytes) override;
  int console_getc() override;
  void console_flush_output() override { std::fflush(out_); }
  std::int64_t perf_counter() override;
  std::int64_t perf_frequency() override { return 1000000000; }

 private:
  std::FILE* in_;
  std::FILE* out_;
};

}  // namespace tarnwick::kernelc
