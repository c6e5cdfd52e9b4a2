#include "front/pp_emitter.h"

#include "front/lex.h"

namespace tarnwick::kernelc::front {

namespace {

// Whether text `a` directly followed by `b` would read differently from
// `a`, blank, `b`: two words would merge, two operator characters would
// form one operator ("- -x" is not "--x"), a point would join a number.
bool joins(char a, char b) {
    if (lex::is_word(a) && lex::is_word(b)) return true;
    if (a == '\'') return true;
    if (b == '=' && std::string_view("+-*/%&|^<>=!").find(a) != std::string_view::npos) return true;
    switch (a) {
        case '+': return b == '+';
        case '-': return b == '-' || b == '>';
        case '&': return b == '&';
        case '|': return b == '|';
        case '<': return b == '<';
        case '>': return b == '>';
        case '.': return b == '.' || lex::is_digit(b);
        default: break;
    }
    return lex::is_word(a) && b == '.';
}

}  // namespace

void PpEmitter::begin(char first) {
    if (need_marker_) {
        need_marker_ = false;
        const std::string marker =
            "\n/*" + std::to_string(position_->file_index) + ":" + std::to_string(position_->line) + "*/";
        for (char m : marker) raw(m);
        last_ = '\0';
        pending_blank_ = false;
    }
    if (pending_blank_ && last_ != '\0' && joins(last_, first)) raw(' ');
    pending_blank_ = false;
}

void PpEmitter::put(char c) {
    begin(c);
    raw(c);
    last_ = c;
}

void PpEmitter::put_literal(std::string_view text) {
    if (text.empty()) return;
    begin(text.front());
    for (char c : text) raw(c);
    last_ = text.back();
}

void PpEmitter::put_word(std::string_view word) { put_literal(word); }

}  // namespace tarnwick::kernelc::front
