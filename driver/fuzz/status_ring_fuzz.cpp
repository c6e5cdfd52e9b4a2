// Random writes and reads of the status ring: the reader must only ever see
// whole records, in order, and every record is either delivered or counted
// as dropped.

#include <cstdint>
#include <cstdlib>

#include "driver/tests/ring_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarnwick::driver::testing::RingModel model;
    for (std::size_t i = 0; i + 2 < size; i += 3) {
        const std::size_t amount = static_cast<std::size_t>(data[i + 1]) * 4 + (data[i + 2] & 3);
        if (data[i] & 1) {
            model.write(static_cast<std::int16_t>(data[i] >> 1) - 64, amount);
        } else if (!model.read(amount)) {
            std::abort();
        }
    }
    if (!model.drain_and_check() || !model.accounting_holds()) std::abort();
    return 0;
}
