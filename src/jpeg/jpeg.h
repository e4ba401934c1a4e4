// Baseline JPEG: the encoder of the sharing side's capture and the decoder of the viewer. Pure
// functions over caller-owned memory with caller-set limits; the same code in both builds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace kv::jpeg {

// Baseline, 4:2:0, standard example tables scaled by quality (1-100), standard Huffman tables,
// JFIF, no restart markers. Reads BGRX rows in place (row_bytes apart). Writes into `out` and
// returns the size; fails (ErrorKind::invalid_data) on bad arguments and when `out` is too small,
// so a 900,000-byte bound needs no second copy.
Result<std::size_t> encode_bgrx(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                std::size_t row_bytes, int quality, std::span<std::uint8_t> out);

struct Header {
  std::uint32_t width = 0, height = 0;
  int components = 0;
};

struct Limits {
  std::uint32_t max_width = 2048, max_height = 2048;
  std::size_t max_buffer = 12000000;
};

// Header only (SOF): width, height, components; refuses progressive / arithmetic / 12-bit.
Result<Header> read_header(std::span<const std::uint8_t> file);

// Decodes to B,G,R,0 pixels (width*height*4 bytes, rows top-down) into `out` (resized);
// refuses anything beyond the limits before allocating.
Result<Header> decode_bgrx(std::span<const std::uint8_t> file, const Limits& limits,
                           std::vector<std::uint8_t>& out);

}  // namespace kv::jpeg
