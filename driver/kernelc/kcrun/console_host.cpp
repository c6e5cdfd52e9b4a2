#include "console_host.h"

#include <ctime>

namespace tarnwick::kernelc {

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

std::int64_t ConsoleHost::perf_counter() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace tarnwick::kernelc
