// The shapes bundle's framing: header text, padding, entries and data, read back from the
// returned file's first byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "solidworks/shapes_bundle.hpp"

namespace tessora::solidworks {
namespace {

// Reads on from the file's current position without rewinding, so the tests also require the
// writer to return the file positioned at its start. A read of zero bytes ends the loop, as does a
// failed one.
std::string read_all(platform::File& file) {
  std::string out;
  std::vector<std::byte> buffer(4096);
  for (;;) {
    auto n = file.read(buffer);
    EXPECT_TRUE(n);
    if (!n || *n == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

std::string bundle_bytes(ShapesData data, bool warning, bool world_space) {
  auto file = write_shapes_bundle(std::move(data), warning, world_space);
  EXPECT_TRUE(file) << file.error().message();
  return file ? read_all(*file) : std::string();
}

TEST(ShapesBundle, EmptyBundles) {
  const std::string plain = bundle_bytes({}, false, false);
  // Four length bytes and 48 of JSON.
  ASSERT_EQ(plain.size(), 52u);
  EXPECT_EQ(plain.substr(0, 4), std::string("\x30\0\0\0", 4));
  EXPECT_EQ(plain.substr(4), R"({"shapes":[],"warning":false,"worldSpace":false})");

  const std::string warned = bundle_bytes({}, true, true);
  EXPECT_EQ(warned.substr(0, 4), std::string("\x30\0\0\0", 4));
  // Two "true" make the JSON 46 bytes; two spaces pad it to 48, a multiple of four, and the stored
  // length counts them.
  EXPECT_EQ(warned.substr(4), R"({"shapes":[],"warning":true,"worldSpace":true}  )");
}

TEST(ShapesBundle, EntriesLocateTheirTextsInTheDataBlock) {
  ShapesData data;
  const auto first = data.add("ISO-10303-21;A");
  const auto second = data.add("ISO-10303-21;BB");
  // The data block stays at 14 + 15 = 29 bytes, while the header lists three entries, the last
  // pointing back to offset 0.
  data.shapes.push_back(first);  // a repeated request repeats its entry only
  EXPECT_EQ(first, (BundleShape{0, 14}));
  EXPECT_EQ(second, (BundleShape{14, 15}));
  const std::string bytes = bundle_bytes(std::move(data), false, false);
  const std::string header =
      R"({"shapes":[{"offset":0,"length":14},{"offset":14,"length":15},{"offset":0,"length":14}],)"
      R"("warning":false,"worldSpace":false})";
  ASSERT_EQ(header.size(), 123u);
  // The two low bytes are enough for a length of 124. The casts keep a signed char from spreading
  // its sign bit.
  const std::uint32_t h = static_cast<std::uint8_t>(bytes[0]) | static_cast<std::uint8_t>(bytes[1]) << 8;
  EXPECT_EQ(h, 124u);  // one space of padding
  EXPECT_EQ(bytes.substr(4, h), header + " ");
  EXPECT_EQ(bytes.substr(4 + h), "ISO-10303-21;AISO-10303-21;BB");
}

}  // namespace
}  // namespace tessora::solidworks
