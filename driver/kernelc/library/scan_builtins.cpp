// scanf, fscanf and sscanf over their three sources: the console with its
// unget buffer, a file stream with its pushback, a string.
#include <string>

#include "engine/interp.h"
#include "library/builtin_tables.h"
#include "library/console.h"
#include "library/scan.h"

namespace tarnwick::kernelc::library {

namespace {

using Args = std::span<const Value>;

class ConsoleSource final : public ScanSource {
public:
    explicit ConsoleSource(Interp& in) : in_(in) {}
    int get() override { return console_get(in_); }
    void unget(int c) override { console_unget(in_, c); }

private:
    Interp& in_;
};

class FileSource final : public ScanSource {
public:
    FileSource(Interp& in, std::uint32_t stream) : in_(in), stream_(stream) {}
    int get() override { return file_stream_get(in_, stream_); }
    void unget(int c) override { file_stream_unget(in_, stream_, c); }

private:
    Interp& in_;
    std::uint32_t stream_;
};

class StringSource final : public ScanSource {
public:
    explicit StringSource(std::string text) : text_(std::move(text)) {}
    int get() override { return at_ < text_.size() ? static_cast<unsigned char>(text_[at_++]) : -1; }
    void unget(int) override {
        if (at_ > 0) --at_;
    }

private:
    std::string text_;
    std::size_t at_ = 0;
};

// The format and the pointers start at `first`; more than 25 pointers is
// error 91.
int run_scan(Interp& in, ScanSource& src, Args a, std::size_t first) {
    Args pointers = a.subspan(first + 1);
    if (pointers.size() > kMaxScanPointers) in.fail(91);
    // A copy: the fields stored may overwrite the format's own bytes.
    std::string format(in.read_string(in.arg_pointer(a[first])));
    return scan(in, src, format, pointers);
}

void bi_scanf(Interp& in, Args a, Value& r) {
    in.host().console_flush_output();  // a prompt appears before the program waits
    ConsoleSource src(in);
    r = in.make_int(run_scan(in, src, a, 0));
}

void bi_fscanf(Interp& in, Args a, Value& r) {
    std::uint32_t stream = in.arg_pointer(a[0]);
    if (stream == 0) {
        ConsoleSource src(in);
        r = in.make_int(run_scan(in, src, a, 1));
    } else if (stream <= 4) {
        if (a.size() - 2 > kMaxScanPointers) in.fail(91);
        r = in.make_int(-1);
    } else {
        FileSource src(in, stream);
        r = in.make_int(run_scan(in, src, a, 1));
    }
}

void bi_sscanf(Interp& in, Args a, Value& r) {
    StringSource src{std::string(in.read_string(in.arg_pointer(a[0])))};
    r = in.make_int(run_scan(in, src, a, 1));
}

constexpr BuiltinDef kScan[] = {
    {"scanf", 12, 1, -1, bi_scanf},
    {"fscanf", 46, 2, -1, bi_fscanf},
    {"sscanf", 66, 2, -1, bi_sscanf},
};

}  // namespace

std::span<const BuiltinDef> scan_builtins() { return kScan; }

}  // namespace tarnwick::kernelc::library
