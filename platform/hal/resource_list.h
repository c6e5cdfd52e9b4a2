// Hardware resource lists: the record kept in the registry's resource map
// (value type REG_RESOURCE_LIST) and handed back by slot resource assignment.
//
// The binary layout is the 32-bit NT one, all fields little-endian:
//   list:     count (4), then `count` full descriptors
//   full:     interface type (4, signed), bus number (4, signed),
//             version (2), revision (2), partial count (4), partials
//   partial:  16 bytes: type (1), share disposition (1), flags (2), then
//             memory/port: start (8) length (4)
//             interrupt:   level (4) vector (4) affinity (4)
//             dma:         channel (4) port (4) reserved (4)
//             device specific: data size (4) reserved (4) reserved (4),
//                          followed by `data size` bytes of data
// A list with one full descriptor and no partials is 36 bytes long (the empty
// report that releases a claim).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick::hal {

enum class InterfaceType : int32_t {
    undefined = -1,
    internal = 0,
    isa = 1,
    eisa = 2,
    micro_channel = 3,
    turbo_channel = 4,
    pci = 5,
    vme = 6,
    nu_bus = 7,
    pcmcia = 8,
    c_bus = 9,
    mpi = 10,
    mpsa = 11,
    processor_internal = 12,
    internal_power = 13,
    pnp_isa = 14,
    pnp = 15,
};

enum class ResourceType : uint8_t {
    null = 0,
    port = 1,
    interrupt = 2,
    memory = 3,
    dma = 4,
    device_specific = 5,
};

enum class ShareDisposition : uint8_t {
    undetermined = 0,
    device_exclusive = 1,
    driver_exclusive = 2,
    shared = 3,
};

// Descriptor flags.
inline constexpr uint16_t kInterruptLevelSensitive = 0x0000;
inline constexpr uint16_t kInterruptLatched = 0x0001;
inline constexpr uint16_t kMemoryReadWrite = 0x0000;
inline constexpr uint16_t kMemoryReadOnly = 0x0001;
inline constexpr uint16_t kMemoryWriteOnly = 0x0002;
inline constexpr uint16_t kMemoryPrefetchable = 0x0004;
inline constexpr uint16_t kPortMemory = 0x0000;  // the "port" lives in memory space
inline constexpr uint16_t kPortIo = 0x0001;

// Registry value type numbers of the resource records.
inline constexpr uint32_t kRegResourceList = 8;
inline constexpr uint32_t kRegFullResourceDescriptor = 9;

struct PartialDescriptor {
    ResourceType type = ResourceType::null;
    ShareDisposition share = ShareDisposition::undetermined;
    uint16_t flags = 0;
    // memory, port: start and length.  interrupt: level, vector, affinity.
    // dma: channel in level, port in vector.
    uint64_t start = 0;
    uint32_t length = 0;
    uint32_t level = 0;
    uint32_t vector = 0;
    uint32_t affinity = 0;
    std::vector<uint8_t> device_data;  // device specific only

    static PartialDescriptor memory(uint64_t start, uint32_t length, ShareDisposition share,
                                    uint16_t flags = kMemoryReadWrite);
    static PartialDescriptor port(uint64_t start, uint32_t length, ShareDisposition share, uint16_t flags = kPortIo);
    static PartialDescriptor interrupt(uint32_t level, uint32_t vector, uint32_t affinity, ShareDisposition share,
                                       uint16_t flags);
    friend bool operator==(const PartialDescriptor&, const PartialDescriptor&) = default;
};

struct FullDescriptor {
    InterfaceType interface_type = InterfaceType::internal;
    int32_t bus_number = 0;
    uint16_t version = 1;
    uint16_t revision = 1;
    std::vector<PartialDescriptor> partials;
    friend bool operator==(const FullDescriptor&, const FullDescriptor&) = default;
};

struct ResourceList {
    std::vector<FullDescriptor> lists;
    friend bool operator==(const ResourceList&, const ResourceList&) = default;
};

// Encode to the registry layout above.
std::vector<uint8_t> encode(const ResourceList& list);

// Decode; on malformed input (truncated, counts that run past the end) gives
// false and says why in `error`.
bool decode(std::span<const uint8_t> bytes, ResourceList& out, std::string& error);

}  // namespace tarnwick::hal
