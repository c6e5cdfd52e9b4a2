// The macros of one run.  A body is kept as pieces of text and parameter
// references, so no byte of program text can be mistaken for a parameter.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::kernelc::front {

struct MacroPiece {
    std::string text;  // used when param < 0
    int param = -1;    // 0..9: the argument of that parameter
};

struct Macro {
    bool function_like = false;
    int params = 0;
    std::vector<MacroPiece> body;
};

class MacroTable {
public:
    static constexpr int kMaxParams = 10;

    const Macro* find(std::string_view name) const {
        const auto it = macros_.find(name);
        return it == macros_.end() ? nullptr : &it->second;
    }
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    void define(std::string_view name, Macro macro) { macros_.insert_or_assign(std::string(name), std::move(macro)); }
    void undefine(std::string_view name) {
        if (const auto it = macros_.find(name); it != macros_.end()) macros_.erase(it);
    }
    std::size_t size() const { return macros_.size(); }

private:
    std::map<std::string, Macro, std::less<>> macros_;
};

}  // namespace tarnwick::kernelc::front
