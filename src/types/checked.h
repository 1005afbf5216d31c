// Checked arithmetic for numbers that come from a file or a peer.
//
// Every helper returns std::nullopt instead of wrapping or truncating, so
// callers turn an overflow into a coded error rather than a wrong offset.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace velmora::types {

// a + b, or nullopt when the sum does not fit in T.
template <std::integral T>
[[nodiscard]] constexpr std::optional<T> checked_add(T a, T b) {
  T out{};
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// a - b, or nullopt when the difference does not fit in T.
template <std::integral T>
[[nodiscard]] constexpr std::optional<T> checked_sub(T a, T b) {
  T out{};
  if (__builtin_sub_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// a * b, or nullopt when the product does not fit in T.
template <std::integral T>
[[nodiscard]] constexpr std::optional<T> checked_mul(T a, T b) {
  T out{};
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// True when v is representable in To.
template <std::integral To, std::integral From>
[[nodiscard]] constexpr bool fits(From v) {
  return std::in_range<To>(v);
}

// v as To, or nullopt when it is not representable.
template <std::integral To, std::integral From>
[[nodiscard]] constexpr std::optional<To> narrow(From v) {
  if (!std::in_range<To>(v)) return std::nullopt;
  return static_cast<To>(v);
}

// a + b clamped at the largest value of T (for tallies that saturate).
template <std::unsigned_integral T>
[[nodiscard]] constexpr T saturating_add(T a, T b) {
  T out{};
  if (__builtin_add_overflow(a, b, &out)) return std::numeric_limits<T>::max();
  return out;
}

// a * b clamped at the largest value of T.
template <std::unsigned_integral T>
[[nodiscard]] constexpr T saturating_mul(T a, T b) {
  T out{};
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<T>::max();
  return out;
}

}  // namespace velmora::types
