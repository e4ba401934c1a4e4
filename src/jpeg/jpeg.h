// Baseline JPEG: the encoder of the sharing side's capture and the decoder of the viewer. Pure
// functions over caller-owned memory with caller-set limits; the same code in both builds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace kv::jpeg {

// Why a file was refused; a failed decode_bgrx / read_header carries one in Error::code (its kind
// is ErrorKind::invalid_data, or end_of_input for truncated data).
enum class DecodeError {
  none = 0,
  not_jpeg,           // no start-of-image marker
  truncated,          // the data ends before the picture does
  bad_marker,         // an unknown or misplaced marker, or a segment length past the end
  progressive,        // progressive coding is not supported
  arithmetic,         // arithmetic coding is not supported
  lossless,           // lossless or hierarchical coding is not supported
  precision,          // a sample precision other than 8 bits (such as 12-bit)
  bad_frame,          // a frame header with zero or bad sizes, sampling factors or components
  too_large,          // beyond the caller's width, height or buffer limits
  bad_table,          // a bad quantisation or Huffman table (an over-subscribed code)
  missing_table,      // a scan uses a table that was never defined
  bad_scan,           // a scan header naming a component the frame lacks, or a bad spectral range
  bad_data,           // entropy-coded data that does not decode (bad code, run past the block)
  bad_restart,        // a missing or out-of-order restart marker
  missing_component,  // the file ended without a scan for every component
};
const char* decode_error_text(int code);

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
