// Field reads and writes through the register image, against registers that
// cost nothing, so the figure is the engine's own overhead per access.
#include <benchmark/benchmark.h>

#include <memory>

#include "driver/backends/common/field_engine.h"

namespace {

using namespace tarnwick::backends;

class NullRegisters final : public RegisterHardware {
public:
    // The multiplication repeats the low byte of the offset in all four bytes: offset 0x04 reads
    // as 0x04040404, so registers differ without any storage.
    std::uint32_t read_register(std::uint32_t offset) override { return offset * 0x01010101u; }
    void write_register(std::uint32_t, std::uint32_t value) override { benchmark::DoNotOptimize(value); }
};

// The benchmarks name fields by index into this table: 2 is the second 8-bit field at offset 0x00,
// 4 the read-only one at 0x04. Inserting an entry before them changes what is measured.
const FieldDef kFields[] = {
    {},
    {0x00, 0, 8, FieldKind::ReadWrite},
    {0x00, 8, 8, FieldKind::ReadWrite},
    {0x00, 31, 1, FieldKind::Command},
    {0x04, 0, 16, FieldKind::ReadOnly},
};

void BM_FieldWrite(benchmark::State& state) {
    const FieldTable table{kFields};
    FieldEngine engine;
    const auto id = engine.create_instance(table, std::make_shared<NullRegisters>());
    std::uint32_t v = 0;
    // The value grows on each pass, so no write repeats the one before it.
    for (auto _ : state) benchmark::DoNotOptimize(engine.write_field(id, 2, ++v));
}
BENCHMARK(BM_FieldWrite);

void BM_FieldRead(benchmark::State& state) {
    const FieldTable table{kFields};
    FieldEngine engine;
    const auto id = engine.create_instance(table, std::make_shared<NullRegisters>());
    for (auto _ : state) benchmark::DoNotOptimize(engine.read_field(id, 4));
}
BENCHMARK(BM_FieldRead);

}  // namespace
