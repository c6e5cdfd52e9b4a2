// Fuzzes the resource list decoder: any bytes either fail with a reason or
// decode to a list that encodes back to a list that decodes the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/hal/resource_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick::hal;
    ResourceList list;
    std::string error;
    if (!decode(std::span(data, size), list, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    const auto bytes = encode(list);
    ResourceList again;
    if (!decode(bytes, again, error) || !(again == list)) std::abort();
    return 0;
}
