#include "driver/programs/generator_keys.h"

#include <new>

#include "driver/load/driver.h"
#include "platform/le_fields.h"

namespace tarnwick::programs {

using namespace platform;

namespace {
constexpr std::int32_t kFirstSource = 1;
constexpr std::int32_t kLastSource = 26;
constexpr std::int64_t kGenerateKeys = 16;
constexpr std::int64_t kStatusKeys = 32;
}  // namespace

NTSTATUS GeneratorKeys::write(std::int64_t k, std::span<const std::byte> data, std::uint64_t& moved) {
    moved = 0;
    if (k >= 0 && k < std::int64_t(kSlots)) {
        if (data.size() < 8) return STATUS_INVALID_PARAMETER;
        const auto source = static_cast<std::int32_t>(get_le(data, 0, 4));
        const auto status_id = static_cast<std::uint32_t>(get_le(data, 4, 4));
        if (source < kFirstSource || source > kLastSource) return STATUS_INVALID_PARAMETER;
        auto& slot = slots_[std::size_t(k)];
        if (slot) generator_.forget(*slot);
        slot.reset();
        auto request = std::unique_ptr<events::GeneratorRequest>(new (std::nothrow) events::GeneratorRequest);
        if (!request) return STATUS_INVALID_PARAMETER;
        request->level = static_cast<std::uint32_t>(source);
        request->vector = status_id;
        request->timeout = timeout_;
        slot = std::move(request);
        moved = 8;
        return STATUS_SUCCESS;
    }
    if (k == kTimeoutKey) {
        if (data.size() < 4) return STATUS_INVALID_PARAMETER;
        const auto timeout = static_cast<std::int32_t>(get_le(data, 0, 4));
        if (timeout < kMinTimeout || timeout > kMaxTimeout) return STATUS_INVALID_PARAMETER;
        timeout_ = timeout;
        moved = 4;
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS GeneratorKeys::read(std::int64_t k, std::span<std::byte> data, std::uint64_t& moved) {
    moved = 0;
    const bool generate = k >= kGenerateKeys && k < kGenerateKeys + std::int64_t(kSlots);
    const bool status = k >= kStatusKeys && k < kStatusKeys + std::int64_t(kSlots);
    if (!generate && !status) return STATUS_INVALID_PARAMETER;
    if (data.size() < 4) return STATUS_INVALID_PARAMETER;
    events::GeneratorRequest* slot = slots_[std::size_t(k - (generate ? kGenerateKeys : kStatusKeys))].get();
    if (!slot) return STATUS_INVALID_PARAMETER;
    // The generator keeps the request's state inside the synchronised call.
    const auto answer_of = [&] {
        return driver_.synchronised([&]() -> std::int32_t {
            if (slot->queued) return kGenerationUnderWay;
            return slot->finished() ? slot->result : 0;  // 0: never generated
        });
    };
    std::int32_t answer;
    if (generate) {
        const bool busy = driver_.synchronised([&] {
            if (slot->queued) return true;  // the previous one has not finished
            slot->cancel = false;
            return false;
        });
        if (busy) {
            answer = kGenerationUnderWay;
        } else {
            generator_.submit(*slot);
            answer = answer_of();
            if (answer == kGenerationUnderWay) answer = kGenerationIssued;
        }
    } else {
        generator_.poll(nullptr);
        answer = answer_of();
    }
    put_le(data, 0, static_cast<std::uint32_t>(answer), 4);
    moved = 4;
    return STATUS_SUCCESS;
}

void GeneratorKeys::release_all() {
    for (auto& slot : slots_) {
        if (slot) generator_.forget(*slot);
        slot.reset();
    }
}

}  // namespace tarnwick::programs
