// Assemblies saved as precise STEP from their component files: one product per part file,
// configuration and colours, one placement per instance, what the tree's "parentId" and
// "matrix" may hold, and real parts placed in a synthesised assembly read back by Open CASCADE;
// then the shapes of chosen components and parts, one STEP text per request in a bundle, and the
// bodies of multi-body parts as their stored displays name them.
#include "solidworks/assembly_export.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <span>
#include <thread>

#include "fixtures.hpp"
#include "occt_step.hpp"
#include "precise_fixtures.hpp"
#include "tube_fixtures.hpp"
#include "saved_display/part_display.hpp"
#include "solidworks/frame_insertion.hpp"
#include "solidworks/selected_shapes.hpp"
#include "solidworks/services.hpp"

namespace tessora::solidworks {
namespace {

namespace fs = std::filesystem;
namespace sdf = saved_display::fixtures;
using Box = std::array<double, 6>;

constexpr std::array<double, 9> kUnturned{1, 0, 0, 0, 1, 0, 0, 0, 1};
// X to Y, Y to Z, Z to X: boxes map onto boxes exactly.
constexpr std::array<double, 9> kAxesCycled{0, 0, 1, 1, 0, 0, 0, 1, 0};

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// An assembly "Frame.SLDASM" in a temporary folder with parts beside it.
class AssemblyFiles : public ::testing::Test {
 protected:
  // A part whose one body is a ring spun about z, 10 to 20 mm from the axis and 10 mm high.
  void ring_part(const std::string& file) {
    dir_.write(file, sdf::ole_file({{"Partition", fixtures::stream_of_blocks({fixtures::ring_block({}).first})}}));
  }
  void copy_part(const fs::path& from) { fs::copy_file(from, dir_.path() / from.filename()); }
  // A component "{stem}-{number}" of the part file "C:\Work\{stem}.SLDPRT", turned and moved
  // (metres).
  void component(const std::string& stem, int number, const std::array<double, 9>& rotation = kUnturned,
                 const std::array<double, 3>& translation = {}, const sdf::Attributes& extra = {}) {
    auto model = models_.find(stem);
    if (model == models_.end()) model = models_.emplace(stem, tree_.part(stem)).first;
    sdf::Attributes attributes = {{"swTransform", sdf::transform_text(rotation, translation)}};
    attributes.insert(attributes.end(), extra.begin(), extra.end());
    tree_.reference(top_, model->second, stem, number, attributes);
  }
  fs::path assembly() {
    const std::string xml = tree_.xml();
    return dir_.write("Frame.SLDASM",
                      sdf::container({{"swXmlContents/COMPINSTANCETREE", sdf::ByteVector(xml.begin(), xml.end())}}));
  }
  std::shared_ptr<ResolvedComponents> resolved() {
    const auto path = assembly();
    auto tree = saved_display::read_assembly_tree(path);
    EXPECT_TRUE(tree) << tree.error().message();
    auto found = resolve_component_sources(path, tree->nodes, tree->components);
    EXPECT_TRUE(found) << found.error().message();
    return found ? *found : nullptr;
  }

  sdf::TempDir dir_;
  sdf::TreeXmlWriter tree_;
  std::string top_ = tree_.top_assembly("Frame");
  std::map<std::string, std::string> models_;
};

TEST_F(AssemblyFiles, OneProductPerPartFileAndColoursOnePlacementPerInstance) {
  ring_part("ring.sldprt");
  ring_part("cap.sldprt");
  component("Ring", 1);
  component("Ring", 2, kUnturned, {0.1, 0, 0});
  component("Cap", 1, kAxesCycled, {0, 0.05, 0});
  auto step = assembly_document_step(assembly(), nullptr, {});
  ASSERT_TRUE(step) << step.error().message();
  EXPECT_EQ(count(step->text, "NEXT_ASSEMBLY_USAGE_OCCURRENCE("), 3u);
  EXPECT_EQ(count(step->text, "PRODUCT('ring'"), 1u);
  EXPECT_EQ(count(step->text, "PRODUCT('cap'"), 1u);
  EXPECT_EQ(count(step->text, "PRODUCT('Frame'"), 1u);

  const auto read = occt_step::read_step(step->text);
  ASSERT_TRUE(read.loaded) << read.failure;
  EXPECT_EQ(read.roots, 1);
  EXPECT_EQ(read.solids, 3);
  EXPECT_EQ(read.assembly_names, std::vector<std::string>{"Frame"});
  std::vector<std::string> occurrences = read.component_names;
  std::sort(occurrences.begin(), occurrences.end());
  EXPECT_EQ(occurrences, (std::vector<std::string>{"Cap", "Ring", "Ring"}));
  // Rings 10 to 20 mm about z, 10 mm high; the second moved 100 mm along x; the cap turned so
  // that its axis lies along x, then moved 50 mm along y.
  const Box expected{-20, -20, -20, 120, 70, 20};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(read.box[i], expected[i], 1e-3) << "bound " << i;

  // The stored display colours one ring apart from the other: two ring products.
  saved_display::DisplayColors colours;
  colours["Ring-2@Frame"].color = 0xC00000;
  auto coloured = assembly_document_step(assembly(), nullptr, colours);
  ASSERT_TRUE(coloured) << coloured.error().message();
  EXPECT_EQ(count(coloured->text, "PRODUCT('ring'"), 2u);
}

// Names with an apostrophe before ")" or "," and names without an ASCII letter (part file
// names and the components named after them) read back in Open CASCADE as they are, with
// every part.
TEST_F(AssemblyFiles, NamesOpenCascadeMisreadsReadBack) {
  ring_part("size ('l').sldprt");
  ring_part("bolt 'm6', washer.sldprt");
  ring_part("\xEB\xB3\xB8\xEC\xB2\xB4.sldprt");  // 본체
  component("Size ('L')", 1);
  component("Bolt 'M6', washer", 1, kUnturned, {0.1, 0, 0});
  component("\xEB\xB3\xB8\xEC\xB2\xB4", 1, kUnturned, {0.2, 0, 0});
  auto step = assembly_document_step(assembly(), nullptr, {});
  ASSERT_TRUE(step) << step.error().message();
  const auto read = occt_step::read_step(step->text);
  ASSERT_TRUE(read.loaded) << read.failure;
  EXPECT_EQ(read.solids, 3);
  std::vector<std::string> occurrences = read.component_names;
  std::sort(occurrences.begin(), occurrences.end());
  EXPECT_EQ(occurrences, (std::vector<std::string>{"Bolt 'M6', washer", "Size ('L')", "\xEB\xB3\xB8\xEC\xB2\xB4"}));
  std::vector<std::string> parts;
  for (const auto& part : read.parts) parts.push_back(part.name);
  std::sort(parts.begin(), parts.end());
  EXPECT_EQ(parts, (std::vector<std::string>{"bolt 'm6', washer", "size ('l')", "\xEB\xB3\xB8\xEC\xB2\xB4"}));
}

// A part split off another also lists its parent's configuration under the name the component
// gives; its own configuration holds the bodies.
TEST_F(AssemblyFiles, AComponentNamesTheConfigurationOfASplitPart) {
  dir_.write("half.sldprt", sdf::ole_file({{"swXmlContents/Features", fixtures::split_features("0")},
                                           {"Config-0-Partition", fixtures::stream_of_blocks({fixtures::ring_block({}).first})}}));
  component("Half", 1, kUnturned, {}, {{"swConfigurationName", "Défaut"}});
  auto step = assembly_document_step(assembly(), nullptr, {});
  ASSERT_TRUE(step) << step.error().message();
  const auto read = occt_step::read_step(step->text);
  ASSERT_TRUE(read.loaded) << read.failure;
  EXPECT_EQ(read.solids, 1);
}

TEST_F(AssemblyFiles, AMissingPartFileIsNamed) {
  ring_part("ring.sldprt");
  component("Ring", 1);
  component("Nut", 1);
  auto step = export_document_step(assembly(), nullptr, nullptr);
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(step.error().message(), "SolidWorks 읽기 실패 · 참조 파일 1개가 필요합니다.\nNut.SLDPRT");
}

// A component whose part fails to convert: the failure names the part's file, which the cause
// alone does not, in the whole export and in a selection, resolved or looked up.
TEST_F(AssemblyFiles, AFailingComponentNamesItsFile) {
  ring_part("ring.sldprt");
  // A partition whose first node is of a type no schema knows.
  const std::string header = ": TRANSMIT FILE (partition) created by modeller version 1";
  const std::string schema = "SCH_1_13006";
  const std::string unreadable = std::string("PS\0\0\0", 5) + static_cast<char>(header.size()) + header +
                                 std::string(3, '\0') + static_cast<char>(schema.size()) + schema +
                                 std::string(4, '\0') + std::string("\0\x39", 2);
  dir_.write("bolt.sldprt", sdf::ole_file({{"Partition", fixtures::stream_of_blocks({fixtures::bytes_of(unreadable)})}}));
  component("Ring", 1);
  component("Bolt", 1);
  const std::string expected =
      "SolidWorks 읽기 실패 · bolt.sldprt · node type 57 is not in the base schema and the file does not describe it";
  auto step = assembly_document_step(assembly(), nullptr, {});
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().message(), expected);
  for (const bool with_resolved : {true, false}) {
    auto shapes = selected_shapes(assembly(), {{"Bolt-1@Frame", std::nullopt}}, with_resolved ? resolved() : nullptr, {});
    ASSERT_FALSE(shapes);
    EXPECT_EQ(shapes.error().message(), expected) << (with_resolved ? "resolved" : "looked up");
  }
}

// A parent must be a whole number naming an earlier node; anything else places nothing.
TEST_F(AssemblyFiles, WhatParentIdsPlace) {
  struct Case {
    Json parent;
    bool placed;
  };
  const std::vector<Case> cases = {
      {1, true}, {1.0, true}, {0, false}, {-1, false}, {1.5, false}, {2, false}, {9, false}, {"1", false},
      {nullptr, false},
  };
  ring_part("ring.sldprt");
  component("Ring", 1);
  auto base = resolved();
  ASSERT_TRUE(base);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parent.dump());
    EXPECT_EQ(parent_position({{"parentId", c.parent}}, 1).has_value(), c.placed);
    auto changed = std::make_shared<ResolvedComponents>();
    changed->nodes = base->nodes;
    changed->nodes[1]["parentId"] = c.parent;
    changed->by_node = base->by_node;
    for (const auto& [part, slot] : base->part_cache) changed->part_cache.emplace(part, std::make_unique<PartSlot>());
    auto step = assembly_document_step(dir_.path() / "Frame.SLDASM", changed, {});
    ASSERT_TRUE(step) << step.error().message();
    EXPECT_EQ(count(step->text, "NEXT_ASSEMBLY_USAGE_OCCURRENCE("), c.placed ? 1u : 0u);
  }
  EXPECT_FALSE(parent_position({{"parentId", 1}}, 0)) << "a node is no parent of itself";
}

TEST_F(AssemblyFiles, AComponentWithoutAUsablePlacementFailsTheExport) {
  ring_part("ring.sldprt");
  component("Ring", 1);
  auto resolved_set = resolved();
  ASSERT_TRUE(resolved_set);
  for (const Json& matrix : {Json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), Json("identity"),
                             Json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, "0"})}) {
    SCOPED_TRACE(matrix.dump());
    resolved_set->nodes[1]["matrix"] = matrix;
    auto step = assembly_document_step(dir_.path() / "Frame.SLDASM", resolved_set, {});
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error().kind(), ErrorKind::InvalidData);
  }
  resolved_set->nodes[1].erase("matrix");
  EXPECT_FALSE(assembly_document_step(dir_.path() / "Frame.SLDASM", resolved_set, {}));
}

TEST_F(AssemblyFiles, ExportsShareTheLoadedBodiesAndRetryAFailedLoad) {
  ring_part("ring.sldprt");
  component("Ring", 1);
  component("Ring", 2);
  auto resolved_set = resolved();
  ASSERT_TRUE(resolved_set);
  // A part file that is not there yet fails the first export and loads in the next.
  fs::rename(dir_.path() / "ring.sldprt", dir_.path() / "ring.away");
  EXPECT_FALSE(assembly_document_step(dir_.path() / "Frame.SLDASM", resolved_set, {}));
  fs::rename(dir_.path() / "ring.away", dir_.path() / "ring.sldprt");
  std::vector<std::thread> threads;
  std::vector<bool> done(3);
  for (std::size_t i = 0; i < done.size(); ++i) {
    threads.emplace_back([&, i] { done[i] = assembly_document_step(dir_.path() / "Frame.SLDASM", resolved_set, {}).ok(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(done, std::vector<bool>(3, true));
  // Loaded once: the file can go, the cache keeps its bodies for the resolved set's life.
  fs::remove(dir_.path() / "ring.sldprt");
  EXPECT_TRUE(assembly_document_step(dir_.path() / "Frame.SLDASM", resolved_set, {}));
}

// Real parts placed by a synthesised assembly: the placed bounds of the whole are the parts' own
// bounds moved as the tree places them.
TEST_F(AssemblyFiles, RealPartsPlacedAsTheTreeSays) {
  const fs::path samples = fs::path(TESSORA_TESTDATA) / "solidworks/sw2016_wecycler";
  const fs::path screw = samples / "01_02_12-cylinder_screw_M5x10-DIN912.SLDPRT";
  const fs::path washer = samples / "01_01_08-washer_M6-ISO7089.SLDPRT";
  if (!fs::exists(screw) || !fs::exists(washer)) GTEST_SKIP() << "sample files not found at " << TESSORA_TESTDATA;
  copy_part(screw);
  copy_part(washer);
  const std::string screw_stem = screw.stem().string(), washer_stem = washer.stem().string();
  component(screw_stem, 1);
  component(screw_stem, 2, kAxesCycled, {0.05, 0.01, -0.02});
  component(washer_stem, 1, kUnturned, {0, 0, 0.03});
  auto step = export_document_step(assembly(), nullptr, nullptr);
  ASSERT_TRUE(step) << step.error().message();
  std::string text(step->stat.size, '\0');
  ASSERT_TRUE(step->file->read_at(0, std::as_writable_bytes(std::span(text))));
  const auto read = occt_step::read_step(text);
  ASSERT_TRUE(read.loaded) << read.failure;
  EXPECT_TRUE(read.valid);
  EXPECT_EQ(read.roots, 1);
  std::map<std::string, Box> boxes;
  for (const auto& part : read.parts) boxes[part.name] = part.box;
  ASSERT_TRUE(boxes.contains(screw_stem) && boxes.contains(washer_stem));
  // Each instance's box moved by its placement (millimetres), then the union.
  const auto placed = [](const Box& b, const std::array<double, 9>& r, const std::array<double, 3>& t) {
    Box out{1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
    for (int corner = 0; corner < 8; ++corner) {
      const double p[3] = {b[corner & 1 ? 3 : 0], b[corner & 2 ? 4 : 1], b[corner & 4 ? 5 : 2]};
      for (int row = 0; row < 3; ++row) {
        const double v = r[3 * row] * p[0] + r[3 * row + 1] * p[1] + r[3 * row + 2] * p[2] + t[row] * 1000;
        out[row] = std::min(out[row], v);
        out[row + 3] = std::max(out[row + 3], v);
      }
    }
    return out;
  };
  Box expected = placed(boxes[screw_stem], kUnturned, {0, 0, 0});
  for (const Box& b : {placed(boxes[screw_stem], kAxesCycled, {0.05, 0.01, -0.02}),
                       placed(boxes[washer_stem], kUnturned, {0, 0, 0.03})}) {
    for (int i = 0; i < 3; ++i) {
      expected[i] = std::min(expected[i], b[i]);
      expected[i + 3] = std::max(expected[i + 3], b[i + 3]);
    }
  }
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(read.box[i], expected[i], 1e-3) << "bound " << i;

  // A coordinate frame goes into our own export as into any other STEP file: X to Y, Y to Z,
  // Z to X, then 5 mm along z.
  constexpr FrameMatrix kFrame{0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 5};
  FrameScanner scanner;
  scanner.feed({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  const auto insertion = scanner.finish(kFrame);
  ASSERT_TRUE(insertion);
  const auto framed = occt_step::read_outline(text.substr(0, insertion->offset) + insertion->text +
                                              text.substr(insertion->offset));
  ASSERT_TRUE(framed.loaded) << framed.failure;
  EXPECT_EQ(framed.root_names, std::vector<std::string>{"Coordinate frame"});
  const Box moved = placed(read.box, kAxesCycled, {0, 0, 0.005});
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(framed.box[i], moved[i], 1e-3) << "framed bound " << i;
}

// --- Selected shapes ---

struct Bundle {
  Json header;
  std::string data;
  // The STEP text of the i-th requested shape.
  std::string text(std::size_t i) const {
    const Json& entry = header["shapes"][i];
    return data.substr(entry["offset"], entry["length"]);
  }
};
Bundle read_bundle(const StepSource& source) {
  std::string bytes(source.stat.size, '\0');
  EXPECT_TRUE(source.file->read_at(0, std::as_writable_bytes(std::span(bytes))));
  const std::uint32_t h = static_cast<std::uint8_t>(bytes[0]) | static_cast<std::uint8_t>(bytes[1]) << 8 |
                          static_cast<std::uint8_t>(bytes[2]) << 16 | std::uint32_t(static_cast<std::uint8_t>(bytes[3])) << 24;
  return {Json::parse(bytes.substr(4, h)), bytes.substr(4 + h)};
}

TEST_F(AssemblyFiles, SelectedComponentsShareTheTextOfOnePart) {
  ring_part("ring.sldprt");
  ring_part("cap.sldprt");
  component("Ring", 1);
  component("Ring", 2, kUnturned, {0.1, 0, 0});
  component("Cap", 1);
  const std::vector<ShapeKey> keys = {{"Ring-1@Frame", std::nullopt}, {"Cap-1@Frame", std::nullopt},
                                      {"Ring-2@Frame", std::nullopt}, {"Ring-1@Frame", std::nullopt}};
  for (const bool with_resolved : {true, false}) {
    SCOPED_TRACE(with_resolved ? "resolved" : "looked up");
    auto shapes = selected_shapes(assembly(), keys, with_resolved ? resolved() : nullptr, {});
    ASSERT_TRUE(shapes) << shapes.error().message();
    EXPECT_FALSE(shapes->geometry_warning);
    const auto bundle = read_bundle(*shapes);
    EXPECT_EQ(bundle.header["worldSpace"], false);
    const Json& entries = bundle.header["shapes"];
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0], entries[2]);
    EXPECT_EQ(entries[0], entries[3]);
    EXPECT_EQ(entries[0]["offset"], 0);
    EXPECT_EQ(entries[1]["offset"], entries[0]["length"]);
    EXPECT_EQ(bundle.data.size(), entries[0]["length"].get<std::size_t>() + entries[1]["length"].get<std::size_t>());
    const std::string ring_text = bundle.text(0);
    EXPECT_EQ(count(ring_text, "PRODUCT('ring'"), 1u);
    EXPECT_EQ(occt_step::read_step(ring_text).roots, 1);
  }
}

TEST_F(AssemblyFiles, OnlyTheRequestedComponentsAreLookedUp) {
  ring_part("ring.sldprt");
  component("Ring", 1);
  component("Nut", 1);  // no file
  component("Part3^Frame", 1, kUnturned, {}, {{"swIsVirtualComponent", "YES"}});  // stored in the assembly
  auto ring = selected_shapes(assembly(), {{"Ring-1@Frame", std::nullopt}}, nullptr, {});
  ASSERT_TRUE(ring) << ring.error().message();
  struct Case {
    ShapeKey key;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"Nut-1@Frame", std::nullopt}, "SolidWorks 읽기 실패 · 참조 파일이 필요합니다. Nut.SLDPRT"},
      {{"Ring-1@Frame", "Body"}, "SolidWorks 읽기 실패 · 잘못된 본체 참조"},
      {{"Part3^Frame-1@Frame", std::nullopt},
       "SolidWorks 읽기 실패 · 조립품 안에 저장된 가상 구성요소 1개는 읽을 수 없습니다.\nPart3^Frame"},
      {{"Bolt-1@Frame", std::nullopt}, "SolidWorks 읽기 실패 · 선택한 구성요소를 찾을 수 없습니다."},
      {{"", std::nullopt}, "SolidWorks 읽기 실패 · 선택한 구성요소를 찾을 수 없습니다."},
  };
  for (const auto& c : cases) {
    auto failed = selected_shapes(assembly(), {c.key}, nullptr, {});
    ASSERT_FALSE(failed) << c.key.component;
    EXPECT_EQ(failed.error().message(), c.message);
  }
}

TEST_F(AssemblyFiles, TheWholePartOfAPartDocument) {
  ring_part("ring.sldprt");
  const fs::path part = dir_.path() / "ring.sldprt";
  auto whole = selected_shapes(part, {{"", std::nullopt}, {"", std::nullopt}}, nullptr, {});
  ASSERT_TRUE(whole) << whole.error().message();
  const auto bundle = read_bundle(*whole);
  ASSERT_EQ(bundle.header["shapes"].size(), 2u);
  EXPECT_EQ(bundle.header["shapes"][0], bundle.header["shapes"][1]);
  auto document = export_document_step(part, nullptr, nullptr);
  ASSERT_TRUE(document);
  EXPECT_EQ(bundle.data.size(), document->stat.size) << "the text the whole-document export writes";
  EXPECT_FALSE(selected_shapes(part, {{"", "Z"}}, nullptr, {})) << "the part has no body Z";
  auto component_of_part = selected_shapes(part, {{"Ring-1@Frame", std::nullopt}}, nullptr, {});
  ASSERT_FALSE(component_of_part);
  EXPECT_EQ(component_of_part.error().message(), "SolidWorks 읽기 실패 · 선택한 구성요소를 찾을 수 없습니다.");
}

// --- Bodies of a multi-body part ---

// A body as the stored display shows it: its name, its faces' ids and one colour. Without
// boxes each face is one triangle off any body; with boxes (millimetres) the faces are theirs,
// six per box in the order of `fixtures::BoxBody` (bottom, top, then the four sides), each two
// triangles through its corners, and `face_ids` has six ids per box.
struct ShownBody {
  std::string name;
  std::vector<std::int64_t> face_ids;
  std::uint32_t colour = 0;
  std::vector<Box> boxes = {};
};

// The four corners of face k of a box as one triangle strip, in metres.
std::vector<sdf::DisplayListWriter::Vertex> box_face_strip(const Box& box, int k) {
  const auto at = [&](double x, double y, double z) {
    return sdf::DisplayListWriter::Vertex{static_cast<float>(x / 1000), static_cast<float>(y / 1000),
                                          static_cast<float>(z / 1000)};
  };
  const double x0 = box[0], y0 = box[1], z0 = box[2], x1 = box[3], y1 = box[4], z1 = box[5];
  switch (k) {
    case 0: return {at(x0, y0, z0), at(x1, y0, z0), at(x0, y1, z0), at(x1, y1, z0)};
    case 1: return {at(x0, y0, z1), at(x1, y0, z1), at(x0, y1, z1), at(x1, y1, z1)};
    case 2: return {at(x0, y0, z0), at(x1, y0, z0), at(x0, y0, z1), at(x1, y0, z1)};
    case 3: return {at(x1, y0, z0), at(x1, y1, z0), at(x1, y0, z1), at(x1, y1, z1)};
    case 4: return {at(x0, y1, z0), at(x1, y1, z0), at(x0, y1, z1), at(x1, y1, z1)};
    default: return {at(x0, y0, z0), at(x0, y1, z0), at(x0, y0, z1), at(x0, y1, z1)};
  }
}

// A part of boxes in one partition block, with a stored display of the given bodies, and blocks
// of further boxes beside the partition, in LocalBodies.
fs::path boxes_part(const sdf::TempDir& dir, const std::vector<fixtures::BoxBody>& boxes,
                    const std::vector<ShownBody>& shown,
                    const std::vector<std::vector<fixtures::BoxBody>>& beside = {}) {
  sdf::DisplayListWriter display;
  int face = 0;
  for (const ShownBody& body : shown) {
    for (std::size_t i = 0; i < body.face_ids.size(); ++i) {
      const auto records = sdf::part_face_records(sdf::surf_id_text(++face), static_cast<std::int32_t>(body.face_ids[i]),
                                                  sdf::visual_properties(body.colour, 0x8100));
      if (body.boxes.empty()) {
        display.face({3}).bytes(records);
      } else {
        display.face({4}, true, box_face_strip(body.boxes.at(i / 6), static_cast<int>(i % 6))).bytes(records);
      }
    }
    display.body(body.name);
  }
  std::vector<std::pair<std::string, sdf::ByteVector>> streams = {
      {"Contents/DisplayLists", display.take()}, {"Partition", fixtures::stream_of_blocks({fixtures::box_block(boxes)})}};
  if (!beside.empty()) {
    std::vector<sdf::ByteVector> blocks;
    for (const auto& block : beside) blocks.push_back(fixtures::box_block(block));
    streams.emplace_back("FeatureBodies/LocalBodies", fixtures::stream_of_blocks(blocks));
  }
  return dir.write("Boxes.SLDPRT", sdf::ole_file(streams));
}

// The shapes of body keys of a part, with the colours of its stored display.
Result<StepSource> body_shapes(const fs::path& part, const std::vector<std::string>& names) {
  auto colours = read_display_colors(part);
  if (!colours) return std::move(colours).error();
  std::vector<ShapeKey> keys;
  for (const auto& name : names) keys.push_back({"", name});
  return selected_shapes(part, keys, nullptr, **colours);
}

// What one body key gives: its solids and their box.
struct ExpectedShape {
  Box box;
  int solids = 1;
};

// The body keys `names` asked together: each gives its own product, valid solids in its box.
void expect_body_shapes(const fs::path& part, const std::vector<std::string>& names,
                        const std::map<std::string, ExpectedShape>& expected) {
  SCOPED_TRACE(names.size() == 1 ? names[0] : "several keys");
  auto shapes = body_shapes(part, names);
  ASSERT_TRUE(shapes) << shapes.error().message();
  const auto bundle = read_bundle(*shapes);
  ASSERT_EQ(bundle.header["shapes"].size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const ExpectedShape& shape = expected.at(names[i]);
    const auto read = occt_step::read_step(bundle.text(i));
    ASSERT_TRUE(read.loaded) << read.failure;
    EXPECT_TRUE(read.valid) << read.failure;
    EXPECT_EQ(read.solids, shape.solids) << names[i];
    EXPECT_EQ(occt_step::read_outline(bundle.text(i)).root_names, std::vector<std::string>{names[i]});
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(read.box[k], shape.box[k], 1e-6) << names[i] << " bound " << k;
  }
}

TEST(PartBodies, EachDisplayBodyResolvesToThePreciseBodyItShows) {
  constexpr std::uint32_t kRed = 0xC00000, kBlue = 0x0000C0;
  const std::array<std::int64_t, 6> first_ids = {1, 2, 3, 4, 5, 6}, second_ids = {4, 5, 6, 7, 8, 9};
  const Box first_box = {0, 0, 0, 10, 10, 10}, second_box = {20, 0, 0, 30, 20, 10};
  const auto boxes = [&](std::optional<std::u16string> first, std::optional<std::u16string> second) {
    return std::vector<fixtures::BoxBody>{{first, {0, 0, 0}, {10, 10, 10}, first_ids},
                                          {second, {20, 0, 0}, {30, 20, 10}, second_ids}};
  };
  const auto shown = [&](std::string second, std::string first) {  // the second box's display body first
    return std::vector<ShownBody>{{second, {second_ids.begin(), second_ids.end()}, kRed},
                                  {first, {first_ids.begin(), first_ids.end()}, kBlue}};
  };
  struct Case {
    const char* what;
    std::vector<fixtures::BoxBody> boxes;
    std::vector<ShownBody> shown;
  };
  // A hidden body (a mould's parting surface, say) that the display does not show and the
  // translator refuses: only the bodies the requested display bodies show convert.
  auto with_hidden = boxes(u"Body", u"Body");
  with_hidden.push_back({u"Body", {40, 0, 0}, {50, 10, 10}, {50, 51, 52, 53, 54, 55}, 6});
  const Case cases[] = {
      {"one name the display numbers, in the other order", boxes(u"Body", u"Body"), shown("Body[1]", "Body[2]")},
      {"a hidden body that does not convert", with_hidden, shown("Body[1]", "Body[2]")},
      {"bodies without names", boxes(std::nullopt, std::nullopt), shown("Boss.-Extru.5", "Boss.-Extru.1")},
      {"the bodies' own names", boxes(u"Alpha", u"Beta"), shown("Beta", "Alpha")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sdf::TempDir dir;
    const auto part = boxes_part(dir, c.boxes, c.shown);
    auto shapes = body_shapes(part, {c.shown[0].name, c.shown[1].name});
    ASSERT_TRUE(shapes) << shapes.error().message();
    const auto bundle = read_bundle(*shapes);
    ASSERT_EQ(bundle.header["shapes"].size(), 2u);
    const Box expected[] = {second_box, first_box};
    for (std::size_t i = 0; i < 2; ++i) {
      const auto read = occt_step::read_step(bundle.text(i));
      ASSERT_TRUE(read.loaded) << read.failure;
      ASSERT_EQ(read.parts.size(), 1u);
      EXPECT_EQ(read.parts[0].name, c.shown[i].name);
      EXPECT_EQ(read.solids, 1);
      for (int k = 0; k < 6; ++k) EXPECT_NEAR(read.box[k], expected[i][k], 1e-6) << c.shown[i].name << " bound " << k;
      ASSERT_TRUE(read.parts[0].colour) << "the display body's colour";
      EXPECT_NEAR(read.parts[0].colour->r, (c.shown[i].colour >> 16) / 255.0, 1e-3);
      EXPECT_NEAR(read.parts[0].colour->b, (c.shown[i].colour & 0xFF) / 255.0, 1e-3);
    }
  }
}

TEST(PartBodies, DisplayBodiesThatFaceIdsDoNotSettle) {
  sdf::TempDir dir;
  const std::vector<fixtures::BoxBody> twins = {{u"Body", {0, 0, 0}, {10, 10, 10}, {1, 2, 3, 4, 5, 6}},
                                                {u"Body", {20, 0, 0}, {30, 10, 10}, {1, 2, 3, 4, 5, 6}}};
  const auto part = boxes_part(dir, twins, {{"Body[1]", {1, 2, 3, 4, 5, 6}}, {"Ghost", {50, 51}}});
  struct Case {
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {"Body[1]", "SolidWorks 읽기 실패 · Body[1] · 면 ID로 정밀 본체를 하나로 정할 수 없습니다."},
      {"Ghost", "SolidWorks 읽기 실패 · 선택한 정밀 본체가 없습니다. Ghost"},
      {"Unshown", "SolidWorks 읽기 실패 · 선택한 정밀 본체가 없습니다. Unshown"},
  };
  for (const auto& c : cases) {
    auto shapes = body_shapes(part, {c.name});
    ASSERT_FALSE(shapes) << c.name;
    EXPECT_EQ(shapes.error().message(), c.message);
  }
}

// Bodies that names and face ids do not tell apart, resolved by where the display's triangles
// lie: copies of one seed body (one name, the seed's face ids) that the display numbers in
// another order than the node table, two of them touching; and a display body that shows two
// precise bodies, which comes back as both, under one product.
TEST(PartBodies, DisplayBodiesResolveByWhereTheyLie) {
  constexpr std::array<std::int64_t, 6> kSeed = {1, 2, 3, 4, 5, 6};
  const Box a = {0, 0, 0, 10, 10, 10}, b = {10, 0, 0, 20, 10, 10}, c = {40, 0, 0, 50, 5, 10}, d = {0, 30, 0, 10, 40, 10},
            e = {20, 30, 0, 30, 40, 10};
  const auto box_body = [](const Box& box, std::array<std::int64_t, 6> ids) {
    return fixtures::BoxBody{u"Body", {box[0], box[1], box[2]}, {box[3], box[4], box[5]}, ids};
  };
  const std::vector<fixtures::BoxBody> copies = {box_body(a, kSeed), box_body(b, kSeed), box_body(c, kSeed),
                                                 box_body(d, {7, 8, 9, 10, 11, 12}), box_body(e, {13, 14, 15, 16, 17, 18})};
  const std::vector<std::int64_t> seed(kSeed.begin(), kSeed.end());
  const std::vector<ShownBody> shown = {{"Body[1]", seed, 0xC00000, {c}},
                                        {"Body[2]", seed, 0x00C000, {b}},
                                        {"Body[3]", seed, 0x0000C0, {a}},
                                        {"Pair", {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, 0x808080, {d, e}}};
  sdf::TempDir dir;
  const auto part = boxes_part(dir, copies, shown);
  const std::map<std::string, ExpectedShape> expected = {
      {"Body[1]", {c}}, {"Body[2]", {b}}, {"Body[3]", {a}}, {"Pair", {{0, 30, 0, 30, 40, 10}, 2}}};
  std::vector<std::string> all;
  for (const auto& [name, shape] : expected) all.push_back(name);
  for (const auto& names : {std::vector<std::string>{"Body[2]"}, std::vector<std::string>{"Pair"}, all}) {
    expect_body_shapes(part, names, expected);
  }
}

// A part whose partition holds one body and whose other shown body lies beside it, in
// LocalBodies, with the partition body's earlier state (its name, ids and place): each key, alone
// and with the other, gives its own body; the earlier state does not tie with the partition's.
TEST(PartBodies, DisplayBodiesBesideThePartitionResolve) {
  const Box base = {0, 0, 0, 10, 10, 10}, cover = {20, 0, 0, 30, 20, 10};
  const std::array<std::int64_t, 6> base_ids = {1, 2, 3, 4, 5, 6}, cover_ids = {7, 8, 9, 10, 11, 12};
  const auto box_body = [](std::u16string name, const Box& box, std::array<std::int64_t, 6> ids) {
    return fixtures::BoxBody{std::move(name), {box[0], box[1], box[2]}, {box[3], box[4], box[5]}, ids};
  };
  sdf::TempDir dir;
  const auto part = boxes_part(
      dir, {box_body(u"Base", base, base_ids)},
      {{"Base", {base_ids.begin(), base_ids.end()}, 0xC00000, {base}},
       {"Imported1", {cover_ids.begin(), cover_ids.end()}, 0x0000C0, {cover}}},
      {{box_body(u"Base", base, base_ids), box_body(u"Imported1", cover, cover_ids)}});
  const std::map<std::string, ExpectedShape> expected = {{"Base", {base}}, {"Imported1", {cover}}};
  for (const auto& names : std::vector<std::vector<std::string>>{{"Base"}, {"Imported1"}, {"Imported1", "Base"}}) {
    expect_body_shapes(part, names, expected);
  }
}

// A display body far larger than the one precise body of its name (or of its face ids) shows a
// body the part does not store: its key is refused by name, not answered with the small body;
// the other key still resolves.
TEST(PartBodies, ADisplayBodyLargerThanItsNamesakeIsRefused) {
  const Box large = {0, 0, 0, 30, 30, 30}, other = {50, 0, 0, 60, 10, 10};
  sdf::TempDir dir;
  const auto part = boxes_part(dir,
                               {{u"Solid20", {0, 0, 0}, {10, 10, 10}, {1, 2, 3, 4, 5, 6}},
                                {u"Other", {50, 0, 0}, {60, 10, 10}, {7, 8, 9, 10, 11, 12}}},
                               {{"Solid20", {1, 2, 3, 4, 5, 6}, 0, {large}}, {"Other", {7, 8, 9, 10, 11, 12}, 0, {other}}});
  auto shapes = body_shapes(part, {"Solid20"});
  ASSERT_FALSE(shapes);
  EXPECT_EQ(shapes.error().message(), "SolidWorks 읽기 실패 · 선택한 정밀 본체가 없습니다. Solid20");
  expect_body_shapes(part, {"Other"}, {{"Other", {other}}});
}

// Two copies in the same place: the display's geometry cannot say which one a display body
// shows, and neither can their names or ids, so the key is refused rather than guessed.
TEST(PartBodies, CopiesInOnePlaceAreRefused) {
  const Box a = {0, 0, 0, 10, 10, 10}, other = {20, 0, 0, 30, 10, 10};
  const fixtures::BoxBody twin{u"Body", {0, 0, 0}, {10, 10, 10}, {1, 2, 3, 4, 5, 6}};
  const fixtures::BoxBody third{u"Other", {20, 0, 0}, {30, 10, 10}, {7, 8, 9, 10, 11, 12}};
  sdf::TempDir dir;
  const auto part = boxes_part(dir, {twin, third, twin},
                               {{"Body[1]", {1, 2, 3, 4, 5, 6}, 0, {a}}, {"Other", {7, 8, 9, 10, 11, 12}, 0, {other}}});
  auto shapes = body_shapes(part, {"Body[1]"});
  ASSERT_FALSE(shapes);
  EXPECT_EQ(shapes.error().message(),
            "SolidWorks 읽기 실패 · Body[1] · 같은 자리에 정밀 본체가 여러 개 있어 하나로 정할 수 없습니다.");
}

// A SolidWorks 2020 bracket of two solids that only its stored display names: each body key,
// alone and with the other, gives the solid of that display body, inside that body's display
// bounds (those of its tessellation).
TEST(PartBodies, TheBodiesOfARealTwoSolidPart) {
  const fs::path part = fs::path(TESSORA_TESTDATA) / "solidworks/sw2020_ttop/gear servo bracket.SLDPRT";
  if (!fs::exists(part)) GTEST_SKIP() << "sample file not found at " << TESSORA_TESTDATA;
  auto display = saved_display::read_saved_display(part, saved_display::no_assembly_services());
  ASSERT_TRUE(display && *display);
  const auto bounds = saved_display::display_bounds(**display);
  ASSERT_TRUE(bounds);
  const std::string small = "Boss.-Extru.5", large = "Boss.-Extru.1";
  ASSERT_TRUE(bounds->contains(small) && bounds->contains(large));
  for (const auto& names : std::vector<std::vector<std::string>>{{small}, {large}, {small, large}}) {
    SCOPED_TRACE(names.size() == 1 ? names[0] : "both");
    auto shapes = body_shapes(part, names);
    ASSERT_TRUE(shapes) << shapes.error().message();
    const auto bundle = read_bundle(*shapes);
    ASSERT_EQ(bundle.header["shapes"].size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto read = occt_step::read_step(bundle.text(i));
      ASSERT_TRUE(read.loaded) << read.failure;
      EXPECT_TRUE(read.valid) << read.failure;
      EXPECT_EQ(read.solids, 1);
      ASSERT_EQ(read.parts.size(), 1u);
      EXPECT_EQ(read.parts[0].name, names[i]);
      const Box& shown = bounds->at(names[i]);
      for (int k = 0; k < 6; ++k) EXPECT_NEAR(read.box[k], shown[k], 0.05) << names[i] << " bound " << k;
    }
  }
}

// The keys `names` of a part, asked together and each alone: each gives solids named after the
// key within that display body's bounds (its tessellation's, so within a chord of the curved
// ones); `solids` (when it names the key) how many, valid.
void expect_keys_within_display(const fs::path& part, const std::vector<std::string>& names,
                                const std::map<std::string, int>& solids = {}) {
  auto display = saved_display::read_saved_display(part, saved_display::no_assembly_services());
  ASSERT_TRUE(display && *display);
  const auto bounds = saved_display::display_bounds(**display);
  ASSERT_TRUE(bounds);
  std::vector<std::vector<std::string>> requests = {names};
  for (const auto& name : names) requests.push_back({name});
  for (const auto& request : requests) {
    auto shapes = body_shapes(part, request);
    ASSERT_TRUE(shapes) << (request.size() == 1 ? request[0] : "every key") << ": " << shapes.error().message();
    const auto bundle = read_bundle(*shapes);
    ASSERT_EQ(bundle.header["shapes"].size(), request.size());
    for (std::size_t i = 0; i < request.size(); ++i) {
      const auto read = occt_step::read_step(bundle.text(i));
      ASSERT_TRUE(read.loaded) << request[i] << ": " << read.failure;
      if (const auto count = solids.find(request[i]); count != solids.end()) {
        EXPECT_EQ(read.solids, count->second) << request[i];
        EXPECT_TRUE(read.valid) << request[i] << ": " << read.failure;
      } else {
        EXPECT_GE(read.solids, 1) << request[i];
      }
      EXPECT_EQ(occt_step::read_outline(bundle.text(i)).root_names, std::vector<std::string>{request[i]});
      ASSERT_TRUE(bounds->contains(request[i])) << request[i];
      const Box& shown = bounds->at(request[i]);
      const double tolerance = 0.05 + 0.005 * std::hypot(shown[3] - shown[0], shown[4] - shown[1], shown[5] - shown[2]);
      for (int k = 0; k < 6; ++k) EXPECT_NEAR(read.box[k], shown[k], tolerance) << request[i] << " bound " << k;
    }
  }
}

// Real multi-body parts of other projects: weldment-like copies that share names and face ids,
// display bodies renamed by their users, imported bodies. Every display body's key, alone and
// with all the others, gives solids within that display body's bounds.
TEST(PartBodies, EveryDisplayBodyOfRealMultiBodyParts) {
  const fs::path folder = fs::path(TESSORA_TESTDATA) / "solidworks-outside/multibody";
  const char* const files[] = {"ball-e/Lens.SLDPRT", "ball-e/SMF681X-ZZ.SLDPRT", "nigel/L298N Motor Driver.sldprt",
                               "nigel/MG996R Servo Motor.sldprt", "strandbeest/Chassis.SLDPRT"};
  if (!fs::exists(folder)) GTEST_SKIP() << "sample files not found at " << folder;
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const fs::path part = folder / file;
    if (!fs::exists(part)) {
      ADD_FAILURE() << "sample file missing: " << part;
      continue;
    }
    auto display = saved_display::read_saved_display(part, saved_display::no_assembly_services());
    ASSERT_TRUE(display && *display);
    const auto bounds = saved_display::display_bounds(**display);
    ASSERT_TRUE(bounds);
    std::vector<std::string> names;
    for (const auto& [key, box] : *bounds) names.push_back(key);
    std::sort(names.begin(), names.end());
    ASSERT_GT(names.size(), 1u);
    expect_keys_within_display(part, names);
  }
}

// Weldment members: a rail whose end is cut against a post's outer cylinder, its display faceted
// so that the cut's vertices lie 0.03 to 0.11 mm inside both tubes. Without display face ids the
// rail's key gives the rail; with a turned copy of the rail sharing its face ids and name, each
// rail's key gives its own.
TEST(PartBodies, MembersCutAgainstOtherMembers) {
  constexpr double kLength = 650;
  const fixtures::Placement upright{{0, 1, 0, 0, 0, 1, 1, 0, 0}, {0, 0, -100}};  // its x up z
  const fixtures::Placement turned{{-1, 0, 0, 0, -1, 0, 0, 0, 1}, {}};              // half a turn about z
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "a turned copy sharing face ids" : "no display face ids");
    fixtures::TubePart members;
    const std::optional<std::u16string> rail_name = copy ? std::optional<std::u16string>(u"Rail") : std::nullopt;
    std::vector<fixtures::TubePart::Shown> shown = {
        {"Post", members.tube({.place = upright, .length = 200, .face_ids = {5, 6, 7, 8}}).faces},
        {"Rail[1]", members.tube({.length = kLength, .cut = true, .name = rail_name}).faces}};
    if (copy) shown.push_back({"Rail[2]", members.tube({.place = turned, .length = kLength, .cut = true, .name = rail_name}).faces});
    sdf::TempDir dir;
    const auto part = dir.write("Frame.SLDPRT", members.file(shown, copy));
    std::vector<std::string> names;
    std::map<std::string, int> solids;
    for (const auto& body : shown) {
      names.push_back(body.name);
      solids[body.name] = 1;
    }
    expect_keys_within_display(part, names, solids);
  }
}

// Weldment members whose faces are bounded by circles without vertices, kept beside the
// partition: two bent rods that share their name and face ids, and a post in the partition. Each
// display body's key gives its own member.
TEST(PartBodies, MembersWithoutVerticesBesideThePartition) {
  fixtures::TubePart held, beside;
  const fixtures::Placement identity{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {}};
  const auto post = held.tube({.place = {identity.rotation, {0, 100, 0}}, .length = 200, .name = u"Post"});
  std::vector<fixtures::TubePart::Shown> shown = {{"Post", post.faces}};
  for (const double x : {300.0, 500.0}) {
    const auto bend = beside.bent_rod({.place = {identity.rotation, {x, 0, 0}}, .face_ids = {11, 12, 13, 14, 15},
                                       .display_inset = 0, .name = u"Bend", .ring_edges = true});
    shown.push_back({"Bend[" + std::to_string(shown.size()) + "]", bend.faces});
  }
  sdf::TempDir dir;
  const auto part = dir.write("Frame.SLDPRT",
                              sdf::ole_file({{"Contents/Partition", fixtures::stream_of_blocks({held.block()})},
                                             {"FeatureBodies/LocalBodies", fixtures::stream_of_blocks({beside.block()})},
                                             {"Contents/DisplayLists", fixtures::TubePart::display(shown, true)}}));
  expect_keys_within_display(part, {"Post", "Bend[1]", "Bend[2]"}, {{"Post", 1}, {"Bend[1]", 1}, {"Bend[2]", 1}});
}

// A square frame of four mitred bars that share their name and face ids, whose flat faces the
// display shows by their corners alone, every one of them on a joint with a neighbour: display
// body "Ring" shows the bottom, top and left bars, "Right" the fourth. Each key gives the bars it
// shows, each enclosing what its display's triangles enclose.
TEST(PartBodies, MembersShownByFacesWhoseCornersAreJoints) {
  fixtures::TubePart members;
  const auto frame = fixtures::square_frame(200);
  std::vector<fixtures::DisplayFace> ring, right;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    const auto bar = members.mitred_bar({.place = frame[i], .name = u"Bar"});
    (i == 1 ? right : ring).insert((i == 1 ? right : ring).end(), bar.faces.begin(), bar.faces.end());
  }
  const std::vector<fixtures::TubePart::Shown> shown = {{"Ring", ring}, {"Right", right}};
  sdf::TempDir dir;
  const auto part = dir.write("Frame.SLDPRT", members.file(shown, true));
  expect_keys_within_display(part, {"Ring", "Right"}, {{"Ring", 3}, {"Right", 1}});
  for (const auto& [name, faces] : shown) {
    SCOPED_TRACE(name);
    auto shapes = body_shapes(part, {name});
    ASSERT_TRUE(shapes) << shapes.error().message();
    const auto read = occt_step::read_step(read_bundle(*shapes).text(0));
    ASSERT_TRUE(read.measured) << read.failure;
    EXPECT_NEAR(read.volume, fixtures::enclosed_volume(faces), 1e-6 * read.volume);
  }
}

// A steering column's bent tube and the two collars on it, touching, shown as one display body
// whose points lie 0.01 mm inside the bend and the upper run: its key gives all three.
TEST(PartBodies, ADisplayBodyOfTouchingBodies) {
  fixtures::TubePart members;
  auto column = members.bent_rod({.name = u"Column"}).faces;
  const fixtures::Placement up{{0, 1, 0, 0, 0, 1, 1, 0, 0}, {0, 0, -60}};
  for (const fixtures::Placement& place : {up, fixtures::Placement{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {80, 0, 40}}}) {
    const auto collar =
        members.tube({.place = place, .length = 20, .outer = 14, .inner = 10, .face_ids = {11, 12, 13, 14}, .name = u"Collar"});
    column.insert(column.end(), collar.faces.begin(), collar.faces.end());
  }
  const auto spare = members.tube({.place = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {300, 0, 0}}, .length = 100,
                                   .face_ids = {21, 22, 23, 24}, .name = u"Spare"});
  sdf::TempDir dir;
  const auto part = dir.write("Column.SLDPRT", members.file({{"Steering column", column}, {"Spare", spare.faces}}, true));
  expect_keys_within_display(part, {"Steering column", "Spare"}, {{"Steering column", 3}, {"Spare", 1}});
}

}  // namespace
}  // namespace tessora::solidworks
