#include "saved_display/container.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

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

// Raw deflate of `compressed`, producing at most `limit` bytes. The output grows with the
// data actually inflated, never from the size the section declares. None on corrupt or
// truncated data. `inflated` grows by every byte produced, also when the data turns out bad.
std::optional<std::vector<std::uint8_t>> inflate_raw(Bytes compressed, std::uint64_t limit,
                                                     std::uint64_t& inflated) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  std::vector<std::uint8_t> out;
  // Deflate expands at most about 1032:1, so this first guess is bounded by data present.
  const std::uint64_t guess = std::min<std::uint64_t>(limit, compressed.size() * 8 + 4096);
  out.resize(static_cast<std::size_t>(guess));
  std::uint64_t produced = 0;
  std::uint64_t consumed = 0;
  int rc = Z_OK;
  for (;;) {
    if (produced == out.size()) {
      if (out.size() >= limit) break;  // the cap is reached with data left: too long
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, out.size() * 2)));
    }
    const std::uint64_t in_left = compressed.size() - consumed;
    z.next_in = const_cast<std::uint8_t*>(compressed.data() + consumed);
    z.avail_in = static_cast<uInt>(std::min<std::uint64_t>(in_left, 1u << 30));
    z.next_out = out.data() + produced;
    z.avail_out = static_cast<uInt>(std::min<std::uint64_t>(out.size() - produced, 1u << 30));
    const uInt in_before = z.avail_in;
    const uInt out_before = z.avail_out;
    rc = inflate(&z, Z_NO_FLUSH);
    consumed += in_before - z.avail_in;
    produced += out_before - z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    // No progress with input exhausted: the data is truncated.
    if (in_before == z.avail_in && out_before == z.avail_out) break;
  }
  inflateEnd(&z);
  inflated += produced;
  // Output that stopped at the cap counts as inflated: the caller's length test rejects it.
  if (rc != Z_STREAM_END && !(produced == limit && (rc == Z_OK || rc == Z_BUF_ERROR)))
    return std::nullopt;
  out.resize(static_cast<std::size_t>(produced));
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
    // One byte over the declared size tells a too-long section from an exact one.
    const std::uint64_t limit = std::uint64_t{size} + 1;
    if (limit > budget) {
      reject();
      continue;
    }
    std::uint64_t inflated = 0;
    auto content = inflate_raw(file.subspan(data_at, compressed_size), limit, inflated);
    budget -= inflated;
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
  return name == "swXmlContents/COMPINSTANCETREE" || name == "Contents/DisplayLists" ||
         starts_with(name, "FaceTessellations/");
}

bool is_precise_geometry_stream(std::string_view name) {
  return starts_with(name, "swXmlContents/Features") ||
         (name.find("Partition") != std::string_view::npos &&
          name.find("GhostPartition") == std::string_view::npos) ||
         name.ends_with("FeatureBodies/LocalBodies");
}

bool is_display_or_features_stream(std::string_view name) {
  return name == "Contents/DisplayLists" || starts_with(name, "swXmlContents/Features");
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
  // Read from offset 0 whatever the handle's position. The size is only a hint for the first
  // allocation; reading stops at the cap whatever the file turns out to hold.
  std::uint64_t hint = 0;
  if (auto stat = file.stat(); stat && stat->size <= kMaxContainerSize) hint = stat->size;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::uint64_t>(hint + 1, 1 << 16)));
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
