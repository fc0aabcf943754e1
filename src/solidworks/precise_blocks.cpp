/*
 * Cuts a stream into inflated blocks. parse_precise_blocks searches for a marker, works out where
 * its section ends and passes each chunk to inflate_chunk, which appends to the section's block
 * and takes the bytes from the budget. The search then resumes behind the last chunk read. The
 * first bad chunk fails the whole stream, so blocks already cut from it are not returned.
 */
#include "solidworks/precise_blocks.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <string>

namespace tessora::solidworks {

namespace {

constexpr std::array<std::uint8_t, 16> kBlockMarker = {0x23, 0x1D, 0xD5, 0x71, 0xDA, 0x81, 0x48, 0xA2,
                                                       0xA8, 0x58, 0x98, 0xB2, 0x1B, 0x89, 0xEF, 0x99};
constexpr std::size_t kInflateStep = std::size_t{1} << 16;

Error bad_length() { return Error(ErrorKind::InvalidData, "정밀 형상 블록 길이가 올바르지 않습니다."); }
Error truncated() { return Error(ErrorKind::InvalidData, "정밀 형상 블록이 잘렸습니다."); }

// Little-endian: the bytes 10 27 00 00 read as 10000. The caller must make sure that four bytes
// exist at `at`.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
         std::uint32_t(bytes[at + 3]) << 24;
}

// Inflates one zlib stream onto the end of `block`, at most `declared` + 1 bytes, so that data
// that would inflate to more than it declares is caught one byte late. The block grows with the
// output, never by the declared size. Every byte produced is charged to the budget.
Status inflate_chunk(std::span<const std::uint8_t> data, std::uint32_t declared, Block& block,
                     InflateBudget& budget) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return Error(ErrorKind::Other, "zlib could not start");
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  const std::uint64_t limit = std::uint64_t{declared} + 1;
  std::uint64_t produced = 0;
  int rc = Z_OK;
  while (produced < limit) {
    // The loop condition keeps limit - produced above zero, so a step of 0 can come only from the
    // budget.
    const std::size_t step =
        static_cast<std::size_t>(std::min({std::uint64_t{kInflateStep}, limit - produced, budget.remaining}));
    if (step == 0) {  // the read's allowance is spent
      inflateEnd(&z);
      return bad_length();
    }
    const std::size_t start = block.size();
    block.resize(start + step);
    z.next_out = block.data() + start;
    z.avail_out = static_cast<uInt>(step);
    rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t got = step - z.avail_out;
    // Drops the part of the step that inflate left unfilled, so the next round appends directly
    // after real data.
    block.resize(start + got);
    produced += got;
    budget.remaining -= got;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && got == 0) break;  // the input ended before the stream did
    if (rc != Z_OK) {
      std::string message = z.msg ? z.msg : "invalid zlib data";
      inflateEnd(&z);
      return Error(ErrorKind::InvalidData, std::move(message));
    }
  }
  inflateEnd(&z);
  // Both directions fail here: for a declared size of 100, a longer stream stops at 101 and a
  // shorter one ends below 100.
  if (produced != declared) return truncated();
  return {};
}

}  // namespace

Result<std::vector<Block>> parse_precise_blocks(std::span<const std::uint8_t> stream, InflateBudget& budget) {
  std::vector<Block> blocks;
  std::size_t p = 0;
  const std::size_t size = stream.size();
  for (;;) {
    const auto from = stream.begin() + static_cast<std::ptrdiff_t>(p);
    const auto hit = std::search(from, stream.end(), kBlockMarker.begin(), kBlockMarker.end());
    if (hit == stream.end()) return blocks;
    const std::size_t m = static_cast<std::size_t>(hit - stream.begin());
    // Offsets in 64 bits: a section length near 4 GiB cannot wrap.
    std::uint64_t end = size;
    // The length counts from the marker's first byte: a marker at 100 with length 500 ends at 600,
    // or at the stream's end if that comes first. A marker with fewer than four bytes before it
    // runs to the stream's end.
    if (m >= 4) end = std::min<std::uint64_t>(std::uint64_t{m} + read_u32(stream, m - 4), size);
    std::uint64_t q = m + kBlockMarker.size();
    Block block;
    while (q + 8 <= end) {
      const std::uint32_t inflated = read_u32(stream, q);
      const std::uint32_t stored = read_u32(stream, q + 4);
      if (inflated == 0 && stored == 0) {
        q += 8;
        break;
      }
      if (stored == 0 || q + 8 + stored > end) return bad_length();
      if (block.size() + std::uint64_t{inflated} > kMaxBlockBytes) return bad_length();
      auto status = inflate_chunk(stream.subspan(q + 8, stored), inflated, block, budget);
      if (!status) return std::move(status).error();
      q += 8 + std::uint64_t{stored};
    }
    if (block.size() >= 2 && block[0] == 'P' && block[1] == 'S') blocks.push_back(std::move(block));
    // q is at least 16 past the marker, even when the section's length is shorter than that, so
    // the search moves on.
    p = static_cast<std::size_t>(q);
  }
}

Result<std::vector<Block>> parse_precise_blocks(std::span<const std::uint8_t> stream) {
  InflateBudget budget;
  return parse_precise_blocks(stream, budget);
}

}  // namespace tessora::solidworks
