#include "saved_display/container.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "saved_display/ole_container.hpp"

namespace tessora::saved_display {
namespace {

constexpr std::uint8_t kSectionMarker[] = {0x14, 0x00, 0x06, 0x00, 0x08, 0x00};
constexpr std::uint64_t kSectionHeaderSize = 26;
constexpr std::uint64_t kMaxSectionNameSize = 4096;

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

// The rotation of every section name in the file, from its first 8 bytes.
unsigned name_rotation(Bytes prefix) {
  if (prefix[4] == 0 && prefix[5] == 0 && prefix[6] == 0 && prefix[7] != 0) return prefix[7];
  return 4;
}

// Deflate expands at most this much: a 258-byte match can take two bits.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// Raw deflate of `compressed`, producing at most `limit` bytes. Room for what the data can
// expand to (never more than `limit`) is reserved once and filled only as data is actually
// inflated, so that a section's declared size alone costs nothing and large output is not
// copied while it grows. None on corrupt or truncated data. `inflated` grows by every byte
// produced, also when the data turns out bad.
std::optional<std::vector<std::uint8_t>> inflate_raw(Bytes compressed, std::uint64_t limit,
                                                     std::uint64_t& inflated) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(std::min(limit, (compressed.size() + 1) * kMaxDeflateRatio)));
  constexpr std::size_t kPiece = 1 << 18;
  auto piece = std::make_unique<std::uint8_t[]>(kPiece);
  std::uint64_t consumed = 0;
  int rc = Z_OK;
  while (out.size() < limit) {  // at the cap with data left: the caller's length test rejects it
    const std::uint64_t in_left = compressed.size() - consumed;
    z.next_in = const_cast<std::uint8_t*>(compressed.data() + consumed);
    z.avail_in = static_cast<uInt>(std::min<std::uint64_t>(in_left, 1u << 30));
    z.next_out = piece.get();
    z.avail_out = static_cast<uInt>(std::min<std::uint64_t>(kPiece, limit - out.size()));
    const uInt in_before = z.avail_in;
    const uInt out_before = z.avail_out;
    rc = inflate(&z, Z_NO_FLUSH);
    consumed += in_before - z.avail_in;
    const std::size_t made = out_before - z.avail_out;
    out.insert(out.end(), piece.get(), piece.get() + made);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    // No progress with input exhausted: the data is truncated.
    if (in_before == z.avail_in && made == 0) break;
  }
  inflateEnd(&z);
  inflated += out.size();
  // Output that stopped at the cap counts as inflated: the caller's length test rejects it.
  if (rc != Z_STREAM_END && !(out.size() == limit && (rc == Z_OK || rc == Z_BUF_ERROR))) return std::nullopt;
  return out;
}

std::optional<StreamMap> read_sectioned(Bytes file, const StreamPredicate& keep,
                                        const ContainerLimits& limits) {
  const unsigned rotation = name_rotation(file.first(8));
  StreamMap streams;
  std::uint64_t budget = limits.stream_bytes_per_file;
  std::uint64_t scan = 0;
  for (;;) {
    const auto found = find_bytes(file, static_cast<std::size_t>(scan), kSectionMarker);
    if (!found) return streams;
    const std::uint64_t m = *found;
    if (!within(file, m, kSectionHeaderSize)) return std::nullopt;
    const auto reject = [&] { scan = m + sizeof kSectionMarker; };

    const std::uint32_t name_size = load_u32(file.data() + m + 22);
    const std::uint64_t name_at = m + kSectionHeaderSize;
    if (name_size > kMaxSectionNameSize || !within(file, name_at, name_size)) {
      reject();
      continue;
    }
    const std::uint32_t compressed_size = load_u32(file.data() + m + 14);
    const std::uint32_t size = load_u32(file.data() + m + 18);
    std::string name = decode_section_name(file.subspan(name_at, name_size), rotation);
    if (!keep(name) || size > limits.section_size) {
      reject();
      continue;
    }
    const std::uint64_t data_at = name_at + name_size;
    if (!within(file, data_at, compressed_size)) {
      reject();
      continue;
    }
    // The declared size must fit what the file may still make us inflate. One byte over it
    // tells a too-long section from an exact one; that byte is not counted against the budget.
    if (size > budget) {
      reject();
      continue;
    }
    const std::uint64_t limit = std::uint64_t{size} + 1;
    std::uint64_t inflated = 0;
    auto content = inflate_raw(file.subspan(data_at, compressed_size), limit, inflated);
    budget -= std::min(inflated, budget);
    if (!content || content->size() != size ||
        crc32_z(0, content->data(), content->size()) != load_u32(file.data() + m + 10)) {
      reject();
      continue;
    }
    streams.insert_or_assign(std::move(name), std::move(*content));
    scan = data_at + compressed_size;
  }
}

}  // namespace

bool is_saved_display_stream(std::string_view name) {
  return name == "swXmlContents/COMPINSTANCETREE" || name == kDisplayLists ||
         starts_with(name, "FaceTessellations/");
}

bool is_precise_geometry_stream(std::string_view name) {
  return starts_with(name, "swXmlContents/Features") ||
         (name.find("Partition") != std::string_view::npos &&
          name.find("GhostPartition") == std::string_view::npos) ||
         name.ends_with("FeatureBodies/LocalBodies");
}

bool is_display_or_features_stream(std::string_view name) {
  return name == kDisplayLists || starts_with(name, "swXmlContents/Features");
}

bool is_component_tree_stream(std::string_view name) {
  return name == "swXmlContents/COMPINSTANCETREE";
}

std::string decode_section_name(Bytes bytes, unsigned rotation) {
  const unsigned r = rotation % 8;
  std::string out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) {
    const auto rotated = static_cast<std::uint8_t>(r == 0 ? b : (b << r) | (b >> (8 - r)));
    append_utf8(out, rotated);
  }
  return out;
}

std::optional<StreamMap> read_streams_from_bytes(Bytes container, const StreamPredicate& keep,
                                                 const ContainerLimits& limits) {
  if (container.size() < 8) return std::nullopt;
  if (is_ole_signature(container.first(8))) return read_ole_streams(container, keep, limits);
  return read_sectioned(container, keep, limits);
}

std::optional<StreamMap> read_streams(const platform::File& file, const StreamPredicate& keep) {
  // A file over the cap is refused from its size, before anything is read or allocated. The
  // size is then the first allocation; reading from offset 0, whatever the handle's position,
  // still stops at the cap should the file grow meanwhile.
  auto stat = file.stat();
  if (!stat || stat->size > kMaxContainerSize) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::uint64_t>(stat->size + 1, 1 << 16)));
  std::size_t length = 0;
  for (;;) {
    if (length == bytes.size()) {
      if (length > kMaxContainerSize) return std::nullopt;
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMaxContainerSize + 1));
    }
    auto n = file.read_at(length, std::as_writable_bytes(std::span(bytes).subspan(length)));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    length += *n;
  }
  if (length > kMaxContainerSize) return std::nullopt;
  bytes.resize(length);
  return read_streams_from_bytes(bytes, keep);
}

}  // namespace tessora::saved_display
