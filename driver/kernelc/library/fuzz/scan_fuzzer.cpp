// Fuzzes the scan engine: the input is a format, a 0 byte and the text to
// scan.  Fields are stored into heap blocks of 1 to 16 bytes; every store
// must stay inside its block (the sanitizer sees the blocks' exact sizes)
// and the result must be -1 or a count of at most the pointers given.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/interp.h"
#include "library/builtin_tables.h"
#include "library/sandbox_host.h"
#include "library/scan.h"

namespace {

using namespace tarnwick::kernelc;

class QuietHost final : public library::SandboxHost {
public:
    QuietHost() { set_message_stream(nullptr); }
    int console_write(std::span<const std::uint8_t> bytes) override { return int(bytes.size()); }
    int console_getc() override { return -1; }
};

class TextSource final : public library::ScanSource {
public:
    explicit TextSource(std::string_view t) : text_(t) {}
    int get() override { return at_ < text_.size() ? static_cast<unsigned char>(text_[at_++]) : -1; }
    void unget(int) override {
        if (at_ == 0) std::abort();  // only a byte that was read goes back
        --at_;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    std::size_t cut = all.find('\0');
    std::string_view format = all.substr(0, cut);
    std::string_view text = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);

    static QuietHost host;
    AddressSpace memory;
    Limits limits;
    Interp in(host, default_builtins(), limits, memory, 1);
    constexpr std::uint32_t kSizes[] = {1, 2, 4, 8, 16, 3, 5, 12};
    Value pointers[8];
    for (int i = 0; i < 8; ++i) pointers[i] = in.make_pointer(memory.allocate(kSizes[i], 1), kChar, 1);
    TextSource source(text);
    try {
        int n = library::scan(in, source, format, pointers);
        if (n < -1 || n > 8) std::abort();
    } catch (const KcError& e) {
        if (e.number != 88 && e.number != 94) std::abort();
    }
    return 0;
}
