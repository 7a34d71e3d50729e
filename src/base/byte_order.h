/*
 * Loads, stores and appends integers as little-endian or big-endian bytes. The LE functions copy
 * memory as it is, which is right only on a little-endian host, and the BE ones add a ByteSwap to
 * the same calls. Loads and stores touch exactly sizeof(T) bytes, which the caller must provide.
 */
#pragma once

// Integers in a fixed byte order, at any alignment. Name the width: StoreBE<uint16_t>(out, port).

#include <bit>
#include <concepts>
#include <cstring>
#include <string>
#include <type_traits>

namespace vorn::fs {

static_assert(std::endian::native == std::endian::little);

// Reverses the bytes: the uint16_t 0x1234 becomes 0x3412, and a single byte comes back unchanged.
template <std::integral T>
constexpr T ByteSwap(T value) {
  if constexpr (sizeof(T) == 8) return static_cast<T>(__builtin_bswap64(value));
  if constexpr (sizeof(T) == 4) return static_cast<T>(__builtin_bswap32(value));
  if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(value));
  return value;
}

template <std::integral T>
T LoadLE(const void* bytes) {
  T value;
  // memcpy takes any address, where reading through a cast pointer would need an aligned one.
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

template <std::integral T>
T LoadBE(const void* bytes) {
  return ByteSwap(LoadLE<T>(bytes));
}

template <std::integral T>
void StoreLE(void* bytes, T value) {
  std::memcpy(bytes, &value, sizeof(value));
}

template <std::integral T>
void StoreBE(void* bytes, T value) {
  StoreLE(bytes, ByteSwap(value));
}

template <std::integral T>
void AppendLE(std::string* out, T value) {
  out->append(reinterpret_cast<const char*>(&value), sizeof(value));
}

template <std::integral T>
void AppendBE(std::string* out, T value) {
  AppendLE(out, ByteSwap(value));
}

}  // namespace vorn::fs
