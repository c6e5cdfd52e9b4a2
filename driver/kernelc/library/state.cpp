#include "library/state.h"

#include <memory>
#include <mutex>

#include "engine/host.h"
#include "engine/interp.h"

namespace tarnwick::kernelc::library {

namespace {
struct Table {
  std::mutex lock;
  std::map<const Host*, std::unique_ptr<ProgramState>> states;
};
Table& table() {
  static Table t;
  return t;
}
}  // namespace

ProgramState& program_state(Host& host) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto& slot = t.states[&host];
  if (!slot) slot = std::make_unique<ProgramState>();
  return *slot;
}

ProgramState& program_state(Interp& in) { return program_state(in.host()); }

void forget_program_state(const Host& host) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  t.states.erase(&host);
}

}  // namespace tarnwick::kernelc::library
