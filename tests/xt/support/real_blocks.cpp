#include "real_blocks.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/file.hpp"
#include "saved_display/container.hpp"

#ifndef TESSORA_TESTDATA
#define TESSORA_TESTDATA ""
#endif

namespace tessora::xt::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kBlockMarker[16] = {0x23, 0x1D, 0xD5, 0x71, 0xDA, 0x81, 0x48, 0xA2,
                                           0xA8, 0x58, 0x98, 0xB2, 0x1B, 0x89, 0xEF, 0x99};

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

bool inflate_into(const std::uint8_t* data, std::size_t size, std::size_t expected, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  out.resize(start + expected + 1);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<std::uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data() + start;
  z.avail_out = static_cast<uInt>(expected + 1);
  const int rc = inflate(&z, Z_FINISH);
  const std::size_t produced = expected + 1 - z.avail_out;
  inflateEnd(&z);
  out.resize(start + produced);
  return (rc == Z_STREAM_END || rc == Z_OK || rc == Z_BUF_ERROR) && produced == expected;
}

std::optional<saved_display::StreamMap> precise_streams(const fs::path& part) {
  auto file = platform::File::open_read(part);
  if (!file) return std::nullopt;
  return saved_display::read_streams(*file, saved_display::is_precise_geometry_stream);
}

}  // namespace

std::optional<fs::path> testdata_folder(std::string& why) {
  const fs::path folder = TESSORA_TESTDATA;
  if (folder.empty() || !fs::is_directory(folder)) {
    why = "the shared CAD files are not at " + folder.string();
    return std::nullopt;
  }
  return folder;
}

std::vector<fs::path> solidworks_parts(const fs::path& folder) {
  std::vector<fs::path> out;
  if (!fs::is_directory(folder)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (entry.is_regular_file() && ext == ".sldprt") out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::vector<std::vector<std::uint8_t>>> cut_precise_blocks(const std::vector<std::uint8_t>& s) {
  std::vector<std::vector<std::uint8_t>> blocks;
  std::size_t p = 0;
  for (;;) {
    const auto hit = std::search(s.begin() + static_cast<std::ptrdiff_t>(p), s.end(), std::begin(kBlockMarker),
                                 std::end(kBlockMarker));
    if (hit == s.end()) return blocks;
    const std::size_t m = static_cast<std::size_t>(hit - s.begin());
    std::size_t end = s.size();
    if (m >= 4) end = std::min<std::size_t>(m + u32(s, m - 4), s.size());
    std::size_t q = m + 16;
    std::vector<std::uint8_t> block;
    while (q + 8 <= end) {
      const std::uint32_t inflated = u32(s, q), stored = u32(s, q + 4);
      if (inflated == 0 && stored == 0) {
        q += 8;
        break;
      }
      if (stored == 0 || q + 8 + stored > end) return std::nullopt;
      if (!inflate_into(s.data() + q + 8, stored, inflated, block)) return std::nullopt;
      q += 8 + stored;
    }
    if (block.size() >= 2 && block[0] == 'P' && block[1] == 'S') blocks.push_back(std::move(block));
    p = q;
  }
}

std::vector<RealBlock> real_blocks_of_part(const fs::path& part) {
  std::vector<RealBlock> out;
  auto streams = precise_streams(part);
  if (!streams) return out;
  std::map<std::string, const std::vector<std::uint8_t>*> sorted;
  for (const auto& [name, bytes] : *streams) {
    if (name.find("Partition") != std::string::npos || name.ends_with("FeatureBodies/LocalBodies")) {
      sorted[name] = &bytes;
    }
  }
  for (const auto& [name, bytes] : sorted) {
    auto blocks = cut_precise_blocks(*bytes);
    if (!blocks) continue;
    for (std::size_t i = 0; i < blocks->size(); ++i) out.push_back({name, i, std::move((*blocks)[i])});
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> part_stream(const fs::path& part, const std::string& name) {
  auto file = platform::File::open_read(part);
  if (!file) return std::nullopt;
  auto streams = saved_display::read_streams(*file, [&](std::string_view n) { return n == name; });
  if (!streams) return std::nullopt;
  const auto it = streams->find(name);
  if (it == streams->end()) return std::nullopt;
  return std::move(it->second);
}

std::vector<std::uint8_t> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tessora::xt::testing
