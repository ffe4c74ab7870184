// Byte-order helpers: the one place where on-disk integers are encoded and
// decoded. Every file format of the system stores its integers little-endian,
// except the free-space keys of the index files, which are big-endian so that
// a byte-wise comparison orders them numerically.
//
// Signed values are read by decoding the unsigned bits and converting; the
// conversion to a signed type of the same width is two's complement in C++20.
// On a little-endian host the bytes of a value are its memory, so the
// little-endian forms copy them whole (one load or store); on any other host
// they go byte by byte. Either way the same bytes reach the file.
#ifndef VORNA_PLATFORM_LE_H_
#define VORNA_PLATFORM_LE_H_

#include <bit>
#include <cstdint>
#include <cstring>

inline uint16_t le_get_u16(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline int16_t le_get_i16(const uint8_t* p) {
  return static_cast<int16_t>(le_get_u16(p));
}
inline uint32_t le_get_u32(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t le_get_i32(const uint8_t* p) {
  return static_cast<int32_t>(le_get_u32(p));
}
inline void le_put_u16(uint8_t* p, uint16_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
    return;
  }
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void le_put_i16(uint8_t* p, int16_t v) { le_put_u16(p, static_cast<uint16_t>(v)); }
inline void le_put_u32(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
    return;
  }
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void le_put_i32(uint8_t* p, int32_t v) { le_put_u32(p, static_cast<uint32_t>(v)); }

// Big-endian forms, used only for the free-space keys of an index file.
inline uint16_t be_get_u16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t be_get_u32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline void be_put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void be_put_u32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

#endif  // VORNA_PLATFORM_LE_H_
