#pragma once
// The register field engine: reads and writes chip register fields by number
// through a register image that remembers, per register, the value last read
// (word 0) and the pending value to write (word 1).  Writing a field sends
// the register's whole pending word, so fields of one register set earlier
// (image only) go out with it in one hardware write.  Write-one-to-clear and
// command bits leave the pending word after each hardware write, so a later
// write of another field never repeats a clear or restarts an action.
//
// Instances are numbered from 1.  All operations of one instance are
// serialised inside the engine; callers that must also exclude the
// interrupt routine raise IRQL around them as before.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "driver/backends/common/field_table.h"

namespace tarnwick::backends {

// How an instance reaches its chip's registers.
class RegisterHardware {
public:
    virtual ~RegisterHardware() = default;
    virtual std::uint32_t read_register(std::uint32_t offset) = 0;
    virtual void write_register(std::uint32_t offset, std::uint32_t value) = 0;
};

// One entry of a batch list.  A positive field number writes the field (and
// so the register's pending word); a negative one writes the image only; 0
// ends the list.
struct FieldWrite {
    std::int32_t field;
    std::uint32_t value;
};

// Entries of batch lists written as data.
constexpr FieldWrite send(std::uint32_t field, std::uint32_t value) {
    return {static_cast<std::int32_t>(field), value};
}
constexpr FieldWrite image_only(std::uint32_t field, std::uint32_t value) {
    return {-static_cast<std::int32_t>(field), value};
}
inline constexpr FieldWrite kEndOfBatch{0, 0};

// Checks a batch list against its table: the index of the first entry that
// names no field of the table, or of an image-only entry that no later
// written entry of the same register sends to the hardware.  None when the
// list is sound.
std::optional<std::size_t> batch_fault(const FieldTable& table, std::span<const FieldWrite> list);

class FieldEngine {
public:
    FieldEngine();
    ~FieldEngine();
    FieldEngine(const FieldEngine&) = delete;
    FieldEngine& operator=(const FieldEngine&) = delete;

    // A new instance over `table` (which must outlive it) and `hardware`
    // (may be null: an instance without hardware reads 0 and writes nothing).
    // Returns its number, never 0.
    std::uint32_t create_instance(const FieldTable& table, std::shared_ptr<RegisterHardware> hardware);
    // Forgets the instance; its number is not given out again.  False when
    // there was no such instance.
    bool destroy_instance(std::uint32_t instance);

    // The field's value; 0 for a bad instance or field number or an instance
    // without hardware (no hardware cycle then).
    std::uint32_t read_field(std::uint32_t instance, std::uint32_t field);
    // Writes the field; false for a bad instance or field number or an
    // instance without hardware.
    bool write_field(std::uint32_t instance, std::uint32_t field, std::uint32_t value);
    // Updates the image only, no hardware cycle.
    bool write_image(std::uint32_t instance, std::uint32_t field, std::uint32_t value);
    // Applies the list up to its end or its terminating 0 entry.  Returns
    // false, having stopped there, at the first entry that failed.
    bool apply_batch(std::uint32_t instance, std::span<const FieldWrite> list);

    // The image pair of the field's register (for diagnostics and tests).
    struct ImagePair {
        std::uint32_t last_read = 0;
        std::uint32_t pending = 0;
    };
    ImagePair image_of(std::uint32_t instance, std::uint32_t field);

private:
    struct Instance;
    Instance* find(std::uint32_t instance) const;

    // An instance lives as long as the engine (a destroyed one refuses
    // everything), so an access finds it without a lock or a reference
    // count: through the table of instances published at the last create.
    // Older tables stay, a reader may still hold one.
    std::mutex mutex_;                                  // creates
    std::vector<std::unique_ptr<Instance>> instances_;  // slot n-1 holds instance n
    std::vector<std::unique_ptr<std::vector<Instance*>>> tables_;
    std::atomic<const std::vector<Instance*>*> published_{nullptr};
};

}  // namespace tarnwick::backends
