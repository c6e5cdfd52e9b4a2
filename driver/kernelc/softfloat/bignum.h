// A small unsigned big integer for exact decimal <-> binary conversion.
// Little-endian 32-bit limbs; only the operations the conversions need.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::softfloat::detail {

class BigUint {
public:
    BigUint() = default;
    explicit BigUint(std::uint64_t v);

    bool is_zero() const { return limbs_.empty(); }
    int bit_length() const;
    // Bits [from, from + 64) as a number (bits beyond the top read as zero).
    std::uint64_t bits_at(int from) const;
    // Whether any bit below position `below` is set.
    bool any_bits_below(int below) const;

    void mul_small(std::uint32_t m);
    void add_small(std::uint32_t a);
    void mul_pow5(int n);
    void mul_pow10(int n);
    void shift_left(int bits);
    void shift_right_one();
    // Subtracts other, which must not exceed *this.
    void sub(const BigUint& other);
    // Divides in place by d (nonzero) and returns the remainder.
    std::uint32_t div_small(std::uint32_t d);

    // Decimal digits, most significant first ("0" for zero).
    std::string to_decimal() const;

    friend int compare(const BigUint& a, const BigUint& b);

private:
    void trim();
    std::vector<std::uint32_t> limbs_;
};

// floor(num / den) when it is below 2^64, and whether the division was
// exact.  num is consumed.
std::uint64_t divide_to_u64(BigUint& num, const BigUint& den, bool& exact);

}  // namespace tarnwick::softfloat::detail
