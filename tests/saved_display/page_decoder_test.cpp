// Bundles written here, decoded by the editor's decoder (web/native-mesh.mjs) in node.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fixtures.hpp"
#include "platform/process.hpp"
#include "saved_display/part_display.hpp"

namespace tessora::saved_display {
namespace {

namespace fs = std::filesystem;
using fixtures::DisplayListWriter;

struct Drawn {
  std::vector<float> positions;  // millimetres, placed
  std::vector<std::array<std::uint32_t, 3>> triangles;  // each sorted: the decoder may flip windings
};

// Sorts the corners within each triangle but keeps the order of the triangles: 2 1 3 becomes 1 2
// 3, and a triangle missing from the middle still shows as a difference. Left-over indices that
// make no full triangle are ignored.
std::vector<std::array<std::uint32_t, 3>> sorted_triangles(const std::vector<std::uint32_t>& indices) {
  std::vector<std::array<std::uint32_t, 3>> out;
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    std::array<std::uint32_t, 3> tri{indices[t], indices[t + 1], indices[t + 2]};
    std::sort(tri.begin(), tri.end());
    out.push_back(tri);
  }
  return out;
}

// What each leaf of the bundle should draw: its mesh's vertices in millimetres (every leaf
// here has the identity placement) and its triangles.
std::vector<Drawn> expected_meshes(const DisplayBundle& bundle) {
  std::vector<Drawn> out;
  for (const auto& node : bundle.nodes) {
    // Nodes without a mesh only group others, like the root of a part with several bodies.
    if (!node.contains("mesh")) continue;
    const Json& mesh = bundle.meshes[node["mesh"].get<std::size_t>()];
    const auto offset = mesh["offset"].get<std::size_t>();
    const auto vertices = mesh["vertices"].get<std::size_t>();
    Drawn d;
    d.positions.resize(3 * vertices);
    std::memcpy(d.positions.data(), bundle.data.data() + offset, 12 * vertices);
    // The stored metres are widened to double, multiplied and rounded to float once. The positions
    // are later compared for exact equality, so rounding at another step could fail the test in
    // the last bit.
    for (auto& p : d.positions) p = static_cast<float>(double{p} * 1000);
    std::vector<std::uint32_t> indices(mesh["indices"].get<std::size_t>());
    // A mesh's block holds positions, then normals if it has them, then indices. Four vertices
    // with normals put the indices 4 * 12 * 2 = 96 bytes after the offset, without normals 48.
    const std::size_t at = offset + 12 * vertices * (mesh["normals"].get<bool>() ? 2 : 1);
    std::memcpy(indices.data(), bundle.data.data() + at, 4 * indices.size());
    d.triangles = sorted_triangles(indices);
    out.push_back(std::move(d));
  }
  return out;
}

class PageDecoder : public ::testing::Test {
 protected:
  // The decoder is run as a separate program, so a checkout without the editor or a machine
  // without node skips these tests instead of failing them.
  void SetUp() override {
    if (!fs::exists(kDecoder)) GTEST_SKIP() << "no editor decoder at " << kDecoder;
    if (!platform::run_program({"node", "--version"})) GTEST_SKIP() << "node is not installed";
  }

  // Sends a bundle through encoding, a file and the node script, then compares the JSON the script
  // prints with what the bundle itself says. The expected meshes must be worked out first, because
  // encoding takes the bundle over.
  void expect_same_meshes(DisplayBundle bundle) {
    const auto expected = expected_meshes(bundle);
    auto encoded = encode_bundle(std::move(bundle));
    ASSERT_TRUE(encoded);
    // The encoded header and the mesh data are separate buffers; the file holds them back to back.
    fixtures::ByteVector bytes = encoded->header;
    bytes.insert(bytes.end(), encoded->data.begin(), encoded->data.end());
    const auto file = dir_.write("bundle.bin", bytes);
    auto out = platform::run_program({"node", kScript.string(), file.string()});
    ASSERT_TRUE(out);
    ASSERT_EQ(out->exit_status, 0) << "the decoder refused the bundle";
    const auto decoded = Json::parse(out->standard_output);
    // Stops here on a different count, since the loop below indexes both lists together.
    ASSERT_EQ(decoded["meshes"].size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const auto positions = decoded["meshes"][i]["positions"].get<std::vector<float>>();
      EXPECT_EQ(positions, expected[i].positions) << "mesh " << i;
      EXPECT_EQ(sorted_triangles(decoded["meshes"][i]["indices"].get<std::vector<std::uint32_t>>()),
                expected[i].triangles) << "mesh " << i;
      EXPECT_EQ(decoded["parts"][i]["triangles"].get<std::size_t>(), expected[i].triangles.size());
    }
  }

  // Must stay the first of these members: the two paths below are built from it, and members are
  // initialised in the order of declaration.
  const fs::path kRepo = fs::path(TESSORA_SOURCE_DIR);
  const fs::path kDecoder = kRepo / "web" / "native-mesh.mjs";
  const fs::path kScript = kRepo / "tests" / "saved_display" / "decode_bundle.mjs";
  fixtures::TempDir dir_;
};

// The first body has normals throughout. The second mixes a face without normals and one with
// them, which leaves its mesh without any, so the decoder meets both block layouts in one bundle.
TEST_F(PageDecoder, DecodesASyntheticTwoBodyPart) {
  const auto stream = DisplayListWriter()
                          .face({4}, true, {{0, 0, 0}, {0.01f, 0, 0}, {0, 0.01f, 0}, {0.01f, 0.01f, 0}})
                          .body("Solid/Boss1")
                          .face({3, 5}, false)
                          .face({3})
                          .body("Cut2")
                          .take();
  auto bundle = saved_display_from_streams({{"Contents/DisplayLists", stream}}, "Bracket.sldprt", no_assembly_services());
  ASSERT_TRUE(bundle);
  // The root and two leaves. Had the bodies not been split, there would be one node and the test
  // would cover less than it says.
  ASSERT_EQ(bundle->nodes.size(), 3u);
  expect_same_meshes(std::move(*bundle));
}

TEST_F(PageDecoder, DecodesARealPart) {
  const fs::path part = fs::path(TESSORA_TESTDATA) / "solidworks/sw2022_pixie/PIXIE_OpticalCap.SLDPRT";
  if (!fs::exists(part)) GTEST_SKIP() << "no sample file at " << part;
  auto bundle = read_saved_display(part, no_assembly_services());
  ASSERT_TRUE(bundle && *bundle);
  expect_same_meshes(std::move(**bundle));
}

}  // namespace
}  // namespace tessora::saved_display
