/*
 * Runs zlib's inflate over an in-memory buffer of raw or zlib-wrapped data, growing the output by
 * doubling up to the caller's limit and trimming it at the end.
 */
#include "saved_display/inflate.hpp"

#include <zlib.h>

#include <algorithm>

namespace tessora::saved_display {

std::optional<std::vector<std::uint8_t>> inflate_bytes(Bytes compressed, Deflate format, std::uint64_t limit,
                                                       std::uint64_t& inflated) {
  z_stream z{};
  if (inflateInit2(&z, format == Deflate::Raw ? -MAX_WBITS : MAX_WBITS) != Z_OK) return std::nullopt;
  std::vector<std::uint8_t> out;
  // Deflate expands at most about 1032:1, so this first guess is bounded by data present.
  const std::uint64_t guess = std::min<std::uint64_t>(limit, compressed.size() * 8 + 4096);
  // With a limit of 1,000,000 and 1,000 compressed bytes the first size is 12,096, then 24,192 and
  // so on.
  out.resize(static_cast<std::size_t>(guess));
  std::uint64_t produced = 0;
  std::uint64_t consumed = 0;
  int rc = Z_OK;
  for (;;) {
    if (produced == out.size()) {
      if (out.size() >= limit) break;  // the cap is reached with data left
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, out.size() * 2)));
    }
    const std::uint64_t in_left = compressed.size() - consumed;
    z.next_in = const_cast<std::uint8_t*>(compressed.data() + consumed);
    z.avail_in = static_cast<uInt>(std::min<std::uint64_t>(in_left, 1u << 30));
    // Recomputed on each pass because a resize may have moved the buffer.
    z.next_out = out.data() + produced;
    z.avail_out = static_cast<uInt>(std::min<std::uint64_t>(out.size() - produced, 1u << 30));
    const uInt in_before = z.avail_in;
    const uInt out_before = z.avail_out;
    rc = inflate(&z, Z_NO_FLUSH);
    consumed += in_before - z.avail_in;
    produced += out_before - z.avail_out;
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR only means that this call could make no progress, so it is left to the test
    // below.
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    // No progress with input exhausted: the data is truncated.
    if (in_before == z.avail_in && out_before == z.avail_out) break;
  }
  inflateEnd(&z);
  inflated += produced;
  // A full buffer without an end marker still counts as success; a limit of 0 thus returns an
  // empty vector.
  if (rc != Z_STREAM_END && !(produced == limit && (rc == Z_OK || rc == Z_BUF_ERROR)))
    return std::nullopt;
  out.resize(static_cast<std::size_t>(produced));
  return out;
}

}  // namespace tessora::saved_display
