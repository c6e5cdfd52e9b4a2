#include "bignum.h"

#include <algorithm>
#include <bit>

namespace tarnwick::softfloat::detail {

BigUint::BigUint(std::uint64_t v) {
    while (v != 0) {
        limbs_.push_back(static_cast<std::uint32_t>(v));
        v >>= 32;
    }
}

void BigUint::trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
}

int BigUint::bit_length() const {
    if (limbs_.empty()) return 0;
    return static_cast<int>(limbs_.size() - 1) * 32 + (32 - std::countl_zero(limbs_.back()));
}

std::uint64_t BigUint::bits_at(int from) const {
    std::uint64_t r = 0;
    for (int i = 0; i < 64; i += 32) {
        int bit = from + i;
        std::size_t limb = static_cast<std::size_t>(bit / 32);
        int off = bit % 32;
        std::uint64_t lo = limb < limbs_.size() ? limbs_[limb] : 0;
        std::uint64_t hi = limb + 1 < limbs_.size() ? limbs_[limb + 1] : 0;
        std::uint64_t word = ((hi << 32) | lo) >> off;
        r |= (word & 0xFFFFFFFFULL) << i;
    }
    return r;
}

bool BigUint::any_bits_below(int below) const {
    std::size_t full = static_cast<std::size_t>(below / 32);
    for (std::size_t i = 0; i < full && i < limbs_.size(); ++i)
        if (limbs_[i] != 0) return true;
    int rest = below % 32;
    if (rest != 0 && full < limbs_.size()) return (limbs_[full] & ((1u << rest) - 1)) != 0;
    return false;
}

void BigUint::mul_small(std::uint32_t m) {
    std::uint64_t carry = 0;
    for (auto& limb : limbs_) {
        std::uint64_t t = static_cast<std::uint64_t>(limb) * m + carry;
        limb = static_cast<std::uint32_t>(t);
        carry = t >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
    trim();
}

void BigUint::add_small(std::uint32_t a) {
    std::uint64_t carry = a;
    for (std::size_t i = 0; carry != 0; ++i) {
        if (i == limbs_.size()) limbs_.push_back(0);
        std::uint64_t t = static_cast<std::uint64_t>(limbs_[i]) + carry;
        limbs_[i] = static_cast<std::uint32_t>(t);
        carry = t >> 32;
    }
}

void BigUint::mul_pow5(int n) {
    constexpr std::uint32_t pow5_13 = 1220703125;  // 5^13, the largest below 2^32
    for (; n >= 13; n -= 13) mul_small(pow5_13);
    std::uint32_t m = 1;
    for (; n > 0; --n) m *= 5;
    if (m != 1) mul_small(m);
}

void BigUint::mul_pow10(int n) {
    mul_pow5(n);
    shift_left(n);
}

void BigUint::shift_left(int bits) {
    if (limbs_.empty() || bits <= 0) return;
    std::size_t whole = static_cast<std::size_t>(bits / 32);
    int part = bits % 32;
    if (part != 0) {
        std::uint32_t carry = 0;
        for (auto& limb : limbs_) {
            std::uint32_t next = limb >> (32 - part);
            limb = (limb << part) | carry;
            carry = next;
        }
        if (carry != 0) limbs_.push_back(carry);
    }
    limbs_.insert(limbs_.begin(), whole, 0);
}

void BigUint::shift_right_one() {
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
        std::uint32_t next = i + 1 < limbs_.size() ? limbs_[i + 1] : 0;
        limbs_[i] = (limbs_[i] >> 1) | (next << 31);
    }
    trim();
}

void BigUint::sub(const BigUint& other) {
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
        std::int64_t t = static_cast<std::int64_t>(limbs_[i]) - borrow -
                         (i < other.limbs_.size() ? static_cast<std::int64_t>(other.limbs_[i]) : 0);
        borrow = t < 0 ? 1 : 0;
        limbs_[i] = static_cast<std::uint32_t>(t + (borrow << 32));
        if (i >= other.limbs_.size() && borrow == 0) break;
    }
    trim();
}

std::uint32_t BigUint::div_small(std::uint32_t d) {
    std::uint64_t rem = 0;
    for (std::size_t i = limbs_.size(); i-- > 0;) {
        std::uint64_t cur = (rem << 32) | limbs_[i];
        limbs_[i] = static_cast<std::uint32_t>(cur / d);
        rem = cur % d;
    }
    trim();
    return static_cast<std::uint32_t>(rem);
}

std::string BigUint::to_decimal() const {
    if (limbs_.empty()) return "0";
    BigUint n = *this;
    std::vector<std::uint32_t> chunks;  // base 10^9, least significant first
    while (!n.is_zero()) {
        // Division by a constant compiles to a multiplication, several times
        // faster than a general division per limb.
        constexpr std::uint64_t billion = 1000000000;
        std::uint64_t rem = 0;
        for (std::size_t i = n.limbs_.size(); i-- > 0;) {
            std::uint64_t cur = (rem << 32) | n.limbs_[i];
            n.limbs_[i] = static_cast<std::uint32_t>(cur / billion);
            rem = cur % billion;
        }
        n.trim();
        chunks.push_back(static_cast<std::uint32_t>(rem));
    }
    std::string out = std::to_string(chunks.back());
    for (std::size_t i = chunks.size() - 1; i-- > 0;) {
        std::string part = std::to_string(chunks[i]);
        out.append(9 - part.size(), '0');
        out += part;
    }
    return out;
}

int compare(const BigUint& a, const BigUint& b) {
    if (a.limbs_.size() != b.limbs_.size()) return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
    for (std::size_t i = a.limbs_.size(); i-- > 0;)
        if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
    return 0;
}

std::uint64_t divide_to_u64(BigUint& num, const BigUint& den, bool& exact) {
    // Binary long division, one quotient bit per step, from bit 63 down.
    std::uint64_t q = 0;
    BigUint shifted = den;
    shifted.shift_left(63);
    for (int bit = 63; bit >= 0; --bit) {
        if (compare(num, shifted) >= 0) {
            num.sub(shifted);
            q |= std::uint64_t{1} << bit;
        }
        if (bit > 0) shifted.shift_right_one();
    }
    exact = num.is_zero();
    return q;
}

}  // namespace tarnwick::softfloat::detail
