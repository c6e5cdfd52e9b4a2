// Fuzzes preprocessing and tokenising of arbitrary program text.  Two
// include files come from memory so that #include paths are exercised too.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "front/preprocessor.h"
#include "front/token_reader.h"
#include "front/tokeniser.h"

namespace {

using namespace tarnwick::kernelc::front;

class MemoryIncludes final : public IncludeReader {
public:
    std::optional<std::string> read(std::string_view path) override {
        const auto it = files_.find(std::string(path));
        if (it == files_.end()) return std::nullopt;
        return it->second;
    }

private:
    std::map<std::string, std::string> files_{
        {"\\SystemRoot\\system32\\drivers\\a.h", "#define A(x,y) ((x)+(y))\nint a;\n#include \"b.h\"\n"},
        {"b.h", "#ifndef B\n#define B 0x10\n#endif\nint b = B;\n"},
    };
};

// What the interpreter relies on: the reader walks the stream forward to
// its 'Z' 0, and every label offset lies inside the stream.
void check_stream(const FrontContext& ctx, std::span<const std::uint8_t> stream) {
    if (stream.size() < 2 || stream[stream.size() - 2] != tok::kEnd || stream.back() != 0) __builtin_trap();
    Position position;
    TokenReader reader(stream, position);
    std::size_t last = 0;
    while (!reader.at_end()) {
        if (reader.next_offset() <= last || reader.next_offset() > stream.size()) __builtin_trap();
        last = reader.next_offset();
        reader.advance();
    }
    if (reader.offset() != stream.size() - 2) __builtin_trap();
    for (std::size_t i = 0; i < ctx.labels.size(); ++i) {
        const std::uint32_t at = ctx.labels[static_cast<std::int32_t>(i)].offset;
        if (at < 5 || at > stream.size() || stream[at - 5] != tok::kLabel) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryIncludes includes;
    FrontContext ctx;
    ctx.reader = &includes;
    ctx.builtin = [](std::string_view name) { return name == "printf" ? 1 : 0; };
    std::vector<std::uint8_t> tokens(98304);
    try {
        const std::string text = preprocess(ctx, std::string_view(reinterpret_cast<const char*>(data), size));
        const std::size_t length = tokenise(ctx, tokens, text);
        check_stream(ctx, std::span<const std::uint8_t>(tokens.data(), length));
    } catch (const KcError&) {
    }
    // Raw input straight into the tokeniser as a run-time fragment.
    try {
        tokenise(ctx, std::span<std::uint8_t>(tokens.data(), 80),
                 std::string_view(reinterpret_cast<const char*>(data), size), TokeniseMode::fragment);
    } catch (const KcError&) {
    }
    return 0;
}
