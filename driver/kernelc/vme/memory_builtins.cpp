// Physical memory of the machine mapped for the program, and the driver's
// registry values.
#include <memory>

#include "engine/interp.h"
#include "vme/builtin_tables.h"

namespace tarnwick::kernelc::vme {

namespace {

using Args = std::span<const Value>;

constexpr int kRefused = 93;

// Keeps the host's mapping alive for as long as its region: the region's
// accesses go to the mapping.
class MappedDevice final : public DeviceAccess {
public:
    explicit MappedDevice(std::shared_ptr<Host::MappedMemory> m) : m_(std::move(m)) {}
    std::uint64_t read(std::uint32_t offset, unsigned width) override { return m_->read(offset, width); }
    void write(std::uint32_t offset, unsigned width, std::uint64_t value) override { m_->write(offset, width, value); }

private:
    std::shared_ptr<Host::MappedMemory> m_;
};

// VirtualMap(physical, length, cache): the program address of the mapping,
// NULL when it cannot be made.  A range that is none of the machine's VME
// windows, slave memory or bridge register blocks ends the run.
void bi_VirtualMap(Interp& in, Args a, Value& r) {
    const auto physical = std::uint64_t(in.arg_int64(a[0]));
    const std::int32_t length = in.arg_int(a[1]);
    const std::int32_t cache = in.arg_int(a[2]);
    r = in.make_pointer(0, kVoid, 1);
    if (length <= 0 || cache < 0 || cache > 2) return;
    std::shared_ptr<Host::MappedMemory> m;
    switch (in.host().map_physical(physical, std::uint32_t(length), cache, m)) {
        case Host::MapResult::refused: in.fail(kRefused);
        case Host::MapResult::failed: return;
        case Host::MapResult::mapped: break;
    }
    const std::span<std::uint8_t> bytes = m->bytes();
    const std::uint32_t addr = bytes.empty()
                                   ? in.memory().map_device(std::make_shared<MappedDevice>(m), m->size(), true)
                                   : in.memory().map_host(bytes, true, m);
    r = in.make_pointer(addr, kVoid, 1);
}

void bi_VirtualMapFree(Interp& in, Args a, Value& r) {
    r = in.make_int(in.memory().unmap_host(in.arg_pointer(a[0])) ? 1 : 0);
}

// RegEditDWord(name, value, write): write stores value and answers 0 (-1
// when refused or failed); a read answers the value, -1 when it is missing.
void bi_RegEditDWord(Interp& in, Args a, Value& r) {
    const std::string name(in.read_string(in.arg_pointer(a[0])));
    if (in.arg_int(a[2]) != 0) {
        r = in.make_int(in.host().registry_write_dword(name, std::uint32_t(in.arg_int(a[1]))) ? 0 : -1);
        return;
    }
    std::uint32_t value = 0xFFFFFFFFu;
    if (!in.host().registry_read_dword(name, value)) value = 0xFFFFFFFFu;
    r = in.make_int(std::int32_t(value));
}

constexpr BuiltinDef kMemory[] = {
    {"VirtualMap", 94, 3, 3, bi_VirtualMap},
    {"VirtualMapFree", 95, 1, 1, bi_VirtualMapFree},
    {"RegEditDWord", 96, 3, 3, bi_RegEditDWord},
};

}  // namespace

std::span<const BuiltinDef> memory_builtins() { return kMemory; }

}  // namespace tarnwick::kernelc::vme
