// Where an assembly's precise geometry comes from: its component files, a combined part beside
// it, or a STEP file beside it; the missing-files message; the combined part's body check; and
// the per-part body cache that concurrent exports share.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "fixtures.hpp"
#include "solidworks/services.hpp"

namespace tessora::solidworks {
namespace {

namespace fs = std::filesystem;
namespace fx = saved_display::fixtures;
using fx::ByteVector;
using fx::DisplayListWriter;
using Vertex = DisplayListWriter::Vertex;

// A triangle face with the given corners, in metres.
DisplayListWriter& triangle(DisplayListWriter& writer, Vertex a, Vertex b, Vertex c) {
  return writer.face({3}, true, {a, b, c});
}

ByteVector part_file(const ByteVector& display_lists) {
  return fx::container({{"Contents/DisplayLists", display_lists}});
}

// An assembly "Frame.SLDASM" in a temporary folder, its component tree written by the tree
// fixture, and the files beside it.
class AssemblyFolder {
 public:
  fx::TreeXmlWriter tree;
  std::string top = tree.top_assembly("Frame");
  std::vector<std::pair<std::string, ByteVector>> streams;  // besides the tree

  // A component of the part "C:\Work\{stem}.SLDPRT" named "{stem}-{number}".
  void component(const std::string& stem, int number, const fx::Attributes& extra = {}) {
    auto found = parts_.find(stem);
    if (found == parts_.end()) found = parts_.emplace(stem, tree.part(stem)).first;
    tree.reference(top, found->second, stem, number, extra);
  }
  fs::path write(const std::string& name, const ByteVector& bytes) const {
    fs::create_directories((dir_.path() / name).parent_path());
    return dir_.write(name, bytes);
  }
  fs::path write_text(const std::string& name, const std::string& text) const {
    return write(name, ByteVector(text.begin(), text.end()));
  }
  fs::path assembly() const {
    auto all = streams;
    const std::string xml = tree.xml();
    all.emplace_back("swXmlContents/COMPINSTANCETREE", ByteVector(xml.begin(), xml.end()));
    return write("Frame.SLDASM", fx::container(all));
  }
  const fs::path& path() const { return dir_.path(); }

 private:
  fx::TempDir dir_;
  std::map<std::string, std::string> parts_;
};

TEST(ResolveComponents, MapsEveryComponentToItsFile) {
  AssemblyFolder a;
  a.component("Bolt", 1, {{"swConfigurationName", "Long"}});
  a.component("Bolt", 2, {{"swConfigurationName", "Long"}});
  a.component("Nut", 1);
  const auto bolt = a.write("sub/bolt.sldprt", part_file({}));
  const auto nut = a.write("Nut.SLDPRT", part_file({}));
  auto tree = saved_display::read_assembly_tree(a.assembly());
  ASSERT_TRUE(tree) << tree.error().message();
  auto resolved = resolve_component_sources(a.path() / "Frame.SLDASM", tree->nodes, tree->components);
  ASSERT_TRUE(resolved) << resolved.error().message();
  const auto& r = **resolved;
  EXPECT_EQ(r.nodes, tree->nodes);
  ASSERT_EQ(r.by_node.size(), 3u);
  EXPECT_EQ(r.by_node.at(1).part, (PartFile{bolt, "Long"}));
  EXPECT_EQ(r.by_node.at(1).name, "Bolt");
  EXPECT_EQ(r.by_node.at(2).part, (PartFile{bolt, "Long"}));
  EXPECT_EQ(r.by_node.at(3).part, (PartFile{nut, ""}));
  EXPECT_EQ(r.by_key.at("Bolt-2@Frame"), (PartFile{bolt, "Long"}));
  EXPECT_EQ(r.by_key.at("Nut-1@Frame"), (PartFile{nut, ""}));
  EXPECT_EQ(r.part_cache.size(), 2u);  // one slot per file and configuration
  EXPECT_TRUE(r.slot({bolt, "Long"}));
  EXPECT_FALSE(r.slot({bolt, ""}));
}

TEST(ResolveComponents, MissingFilesAreCountedAndNamedOnce) {
  AssemblyFolder a;
  a.component("Washer", 1);
  a.component("Bolt", 1);
  a.component("Bolt", 2);
  a.component("Inner", 1, {{"swIsVirtualComponent", "YES"}});
  a.write("inner.sldprt", part_file({}));  // a virtual component is not looked up
  a.write("washer.sldprt", part_file({}));
  auto tree = saved_display::read_assembly_tree(a.assembly());
  ASSERT_TRUE(tree);
  auto resolved = resolve_component_sources(a.path() / "Frame.SLDASM", tree->nodes, tree->components);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(resolved.error().message(),
            "SolidWorks 읽기 실패 · 참조 파일 2개가 필요합니다.\nBolt.SLDPRT\nInner.SLDPRT");
}

TEST(ResolveComponents, AnAmbiguousFileIsNotAMissingOne) {
  AssemblyFolder a;
  a.component("Bolt", 1);
  a.component("Nut", 1);
  a.write("a/bolt.sldprt", part_file({}));
  a.write("b/bolt.sldprt", part_file({}));
  auto tree = saved_display::read_assembly_tree(a.assembly());
  ASSERT_TRUE(tree);
  auto resolved = resolve_component_sources(a.path() / "Frame.SLDASM", tree->nodes, tree->components);
  ASSERT_FALSE(resolved);
  EXPECT_NE(resolved.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(resolved.error().message().find("참조 파일 1개"), std::string::npos) << resolved.error().message();
}

// The assembly's own display of one component "Bolt-1" from its stored tessellation, a box of
// 10 by 2 by 3 mm, and a combined part whose bodies fill that box.
struct CombinedCase {
  AssemblyFolder a;
  CombinedCase() {
    a.component("Bolt", 1);
    a.streams.emplace_back("FaceTessellations/Directory",
                           fx::DirectoryWriter().record("Bolt-1@Frame", 0, 100, "Tess1", 7).take());
    DisplayListWriter tess;
    tess.bytes(fx::instance_header(7, 100, 1));
    triangle(tess, {0, 0, 0}, {0.01f, 0.002f, 0}, {0, 0, 0.003f});
    a.streams.emplace_back("FaceTessellations/Tess1", tess.take());
  }
  // The combined part: two bodies, the second reaching `top` metres in z.
  fs::path combined(const std::string& first = "Bolt-1-Solid1", const std::string& second = "Bolt-1-SOLID2",
                    float top = 0.003f, const std::string& name = "Frame.sldprt") {
    DisplayListWriter writer;
    triangle(writer, {0, 0, 0}, {0.01f, 0, 0}, {0, 0.002f, 0}).body(first);
    triangle(writer, {0, 0, 0}, {0.005f, 0.001f, top}, {0, 0, 0}).body(second);
    return a.write(name, part_file(writer.take()));
  }
};

TEST(CombinedPart, BodiesNamedAfterTheirComponentsFillItsBox) {
  CombinedCase c;
  const auto assembly = c.a.assembly();
  const auto combined = c.combined();
  auto tree = saved_display::read_assembly_tree(assembly);
  ASSERT_TRUE(tree);
  auto with_display = build_combined_part(assembly, combined, *tree, true);
  ASSERT_TRUE(with_display);
  EXPECT_EQ(with_display->path, combined);
  EXPECT_EQ(with_display->node_by_key, (std::map<std::string, std::uint64_t>{{"Bolt-1@Frame", 1}}));
  EXPECT_EQ(with_display->body_names.at(1), (std::vector<std::string>{"Bolt-1-SOLID2", "Bolt-1-Solid1"}));
  EXPECT_EQ(with_display->nodes, tree->nodes);
  EXPECT_EQ(with_display->stat.size, fs::file_size(combined));
  EXPECT_TRUE(with_display->take_display());
  EXPECT_FALSE(with_display->take_display());
  EXPECT_FALSE(with_display->bodies.get());

  auto without = load_combined_part(assembly);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->node_by_key, with_display->node_by_key);
  EXPECT_EQ(without->body_names, with_display->body_names);
  EXPECT_EQ(without->colors, with_display->colors);
  EXPECT_FALSE(without->take_display());
}

TEST(CombinedPart, WhatMakesACombinedPartNotBelong) {
  struct Case {
    const char* what;
    std::string first, second;
    float top;
    bool belongs;
  };
  const std::vector<Case> cases = {
      {"0.005 mm off", "Bolt-1-Solid1", "Bolt-1-Sheet2", 0.003005f, true},
      {"surfaces count too", "Bolt-1-surface1", "Bolt-1-Solid12", 0.003f, true},
      {"0.02 mm off", "Bolt-1-Solid1", "Bolt-1-Solid2", 0.00302f, false},
      {"no digits", "Bolt-1-Solid1", "Bolt-1-Solid", 0.003f, false},
      {"another word", "Bolt-1-Solid1", "Bolt-1-Body1", 0.003f, false},
      {"no dash", "Bolt-1-Solid1", "Solid2", 0.003f, false},
      {"text after the digits", "Bolt-1-Solid1", "Bolt-1-Solid2x", 0.003f, false},
      {"an unknown component", "Bolt-1-Solid1", "Bolt-2-Solid2", 0.003f, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    CombinedCase c;
    const auto assembly = c.a.assembly();
    const auto combined = c.combined(k.first, k.second, k.top);
    auto tree = saved_display::read_assembly_tree(assembly);
    ASSERT_TRUE(tree);
    EXPECT_EQ(build_combined_part(assembly, combined, *tree, false) != nullptr, k.belongs);
  }
}

TEST(CombinedPart, EveryComponentNeedsItsBodies) {
  CombinedCase c;
  c.a.component("Nut", 1);  // no body of the combined part names it
  const auto assembly = c.a.assembly();
  auto tree = saved_display::read_assembly_tree(assembly);
  ASSERT_TRUE(tree);
  EXPECT_FALSE(build_combined_part(assembly, c.combined(), *tree, false));
  EXPECT_FALSE(build_combined_part(assembly, c.a.path() / "absent.sldprt", *tree, false));
}

// --- The order of the sources ---

TEST(AssemblySource, ComponentFilesComeFirst) {
  CombinedCase c;
  c.a.write("bolt.sldprt", part_file({}));
  c.combined();
  c.a.write_text("Frame.step", "ISO-10303-21;");
  auto source = load_assembly_source(c.a.assembly());
  ASSERT_TRUE(source);
  ASSERT_TRUE(std::holds_alternative<Components>(*source));
  const auto& resolved = std::get<Components>(*source).resolved;
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->by_node.size(), 1u);
}

TEST(AssemblySource, ThenTheCombinedPartInEitherCase) {
  for (const char* name : {"Frame.sldprt", "Frame.SLDPRT"}) {
    SCOPED_TRACE(name);
    CombinedCase c;
    c.combined("Bolt-1-Solid1", "Bolt-1-SOLID2", 0.003f, name);
    c.a.write_text("Frame.step", "ISO-10303-21;");
    auto source = load_assembly_source(c.a.assembly());
    ASSERT_TRUE(source);
    ASSERT_TRUE(std::holds_alternative<Combined>(*source));
    const auto& part = std::get<Combined>(*source).part;
    EXPECT_EQ(part->path.filename(), name);
    EXPECT_TRUE(part->take_display()) << "the preview takes the assembly's display from it";
  }
}

TEST(AssemblySource, ThenTheStepFileBesideIt) {
  CombinedCase c;
  const auto assembly = c.a.assembly();
  fs::create_directories(c.a.path() / "Frame.sldprt");  // a folder is no combined part
  auto none = load_assembly_source(assembly);
  ASSERT_TRUE(none);
  ASSERT_TRUE(std::holds_alternative<Components>(*none));
  EXPECT_FALSE(std::get<Components>(*none).resolved);

  c.a.write_text("Frame.step", "");  // empty: passed over
  c.a.write_text("Frame.stp", std::string(100, ' ') + "ISO-10303-21;\nHEADER;");
  auto linked = load_assembly_source(assembly);
  ASSERT_TRUE(linked);
  ASSERT_TRUE(std::holds_alternative<LinkedStep>(*linked));
  const auto& step = std::get<LinkedStep>(*linked);
  EXPECT_EQ(step.file_name, "Frame.stp");
  EXPECT_FALSE(step.step.geometry_warning);
  EXPECT_EQ(step.step.stat.size, 121u);

  // The marker must lie within the first 4096 bytes.
  c.a.write_text("Frame.stp", std::string(4096, ' ') + "ISO-10303-21;");
  EXPECT_TRUE(std::holds_alternative<Components>(*load_assembly_source(assembly)));
}

TEST(AssemblySource, AnUnreadableTreeLeavesTheDocumentItsOwnSource) {
  AssemblyFolder a;
  const auto assembly = a.write("Frame.SLDASM", fx::container({{"Contents/Other", {1, 2, 3}}}));
  a.write_text("Frame.step", "ISO-10303-21;");
  auto source = load_assembly_source(assembly);
  ASSERT_TRUE(source);
  ASSERT_TRUE(std::holds_alternative<Components>(*source));
  EXPECT_FALSE(std::get<Components>(*source).resolved);
}

// --- The sample assemblies ---

TEST(AssemblySource, SampleAssemblies) {
  const fs::path samples = fs::path(TESSORA_TESTDATA) / "solidworks";
  const fs::path cutting = samples / "sw2016_wecycler/01_02_00-cutting_unit.SLDASM";
  if (!fs::exists(cutting)) GTEST_SKIP() << "sample files not found at " << TESSORA_TESTDATA;
  // The cutting unit records a nut that is absent from the samples: nothing else stands in.
  auto tree = saved_display::read_assembly_tree(cutting);
  ASSERT_TRUE(tree) << tree.error().message();
  auto resolved = resolve_component_sources(cutting, tree->nodes, tree->components);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().message(),
            "SolidWorks 읽기 실패 · 참조 파일 1개가 필요합니다.\n01_02_17-nut_M5-DIN934.SLDPRT");
  auto source = load_assembly_source(cutting);
  ASSERT_TRUE(source);
  ASSERT_TRUE(std::holds_alternative<Components>(*source));
  EXPECT_FALSE(std::get<Components>(*source).resolved);

  // Every part of the bearing is there.
  auto bearing = load_assembly_source(samples / "sw2016_wecycler/01_02_05-deep_groove_ball_bearing_FAG6005_2Z-DIN625-1.SLDASM");
  ASSERT_TRUE(bearing);
  ASSERT_TRUE(std::holds_alternative<Components>(*bearing));
  const auto& parts = std::get<Components>(*bearing).resolved;
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->by_node.size(), 14u);
  for (const auto& [node, source] : parts->by_node) {
    EXPECT_TRUE(fs::is_regular_file(source.part.file)) << source.part.file;
    EXPECT_TRUE(parts->slot(source.part));
  }

  // An OLE assembly keeps its tree where the tree reader does not look.
  auto ole = load_assembly_source(samples / "sw2013_robotis/AX-12_18A.SLDASM");
  ASSERT_TRUE(ole);
  ASSERT_TRUE(std::holds_alternative<Components>(*ole));
  EXPECT_FALSE(std::get<Components>(*ole).resolved);
}

// --- The body cache ---

TEST(PartSlot, ConcurrentCallersLoadOnce) {
  PartSlot slot;
  std::atomic<int> loads = 0;
  const PartSlot::Load load = [&]() -> Result<std::vector<PreciseBody>> {
    ++loads;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::vector<PreciseBody>(2);
  };
  std::vector<Result<SharedBodies>> results(4, Error::msg("not run"));
  std::vector<std::thread> threads;
  for (auto& result : results) threads.emplace_back([&] { result = slot.get_or_load(load); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(loads, 1);
  for (const auto& result : results) {
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, *results[0]);
    EXPECT_EQ((*result)->size(), 2u);
  }
}

TEST(PartSlot, AFailedLoadIsRetriedAndAThrowingOneStopsTheSlot) {
  PartSlot slot;
  int loads = 0;
  auto failed = slot.get_or_load([&]() -> Result<std::vector<PreciseBody>> {
    ++loads;
    return Error::msg("cannot read");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "cannot read");
  auto second = slot.get_or_load([&]() -> Result<std::vector<PreciseBody>> {
    ++loads;
    return std::vector<PreciseBody>(1);
  });
  ASSERT_TRUE(second);
  EXPECT_EQ(loads, 2);

  PartSlot broken;
  EXPECT_THROW(broken.get_or_load([]() -> Result<std::vector<PreciseBody>> { throw std::runtime_error("x"); }),
               std::runtime_error);
  auto after = broken.get_or_load([&]() -> Result<std::vector<PreciseBody>> {
    ++loads;
    return std::vector<PreciseBody>(1);
  });
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message(), "SolidWorks 읽기 실패 · 구성요소 읽기가 중단되었습니다.");
  EXPECT_EQ(loads, 2);
}

}  // namespace
}  // namespace tessora::solidworks
