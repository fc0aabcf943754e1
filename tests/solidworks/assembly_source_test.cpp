// Where an assembly's precise geometry comes from: its component files, a combined part beside
// it, or a STEP file beside it; the missing-files message; the combined part's body check; and
// the per-part body cache that concurrent exports share.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <span>
#include <stdexcept>
#include <thread>

#include "fixtures.hpp"
#include "occt_step.hpp"
#include "precise_fixtures.hpp"
#include "runtime/runtime.hpp"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include "solidworks/services.hpp"

namespace tessora::solidworks {
namespace {

namespace fs = std::filesystem;
namespace fx = saved_display::fixtures;
using fx::ByteVector;
using fx::DisplayListWriter;
using Vertex = DisplayListWriter::Vertex;

// The search resumes one character past each match, so overlapping matches count too: "aa" is
// found twice in "aaa". For an entity name followed by its bracket, which cannot overlap itself,
// this is the plain number of occurrences.
std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A triangle face with the given corners, in metres.
DisplayListWriter& triangle(DisplayListWriter& writer, Vertex a, Vertex b, Vertex c) {
  // The writer comes back so that a caller can chain `.body(name)` and close the face into a named
  // body, as `CombinedCase::combined` does.
  return writer.face({3}, true, {a, b, c});
}

// The resolution tests pass `{}` here: finding a component's file takes no geometry, so a
// container with an empty display list stream is enough for them.
ByteVector part_file(const ByteVector& display_lists) {
  return fx::container({{"Contents/DisplayLists", display_lists}});
}

// An assembly "Frame.SLDASM" in a temporary folder, its component tree written by the tree
// fixture, and the files beside it.
class AssemblyFolder {
 public:
  fx::TreeXmlWriter tree;
  // Initialised from `tree`, so `tree` has to stay declared above it: members are initialised in
  // the order of their declaration.
  std::string top = tree.top_assembly("Frame");
  std::vector<std::pair<std::string, ByteVector>> streams;  // besides the tree

  // A component of the part "C:\Work\{stem}.SLDPRT" named "{stem}-{number}".
  void component(const std::string& stem, int number, const fx::Attributes& extra = {}) {
    // A stem is registered with the tree once and its part reused, so "Bolt-1" and "Bolt-2" are
    // two references to one part, not two parts with the same file name.
    auto found = parts_.find(stem);
    if (found == parts_.end()) found = parts_.emplace(stem, tree.part(stem)).first;
    tree.reference(top, found->second, stem, number, extra);
  }
  fs::path write(const std::string& name, const ByteVector& bytes) const {
    // Names may contain a subfolder, such as "sub/bolt.sldprt", which has to exist before the file
    // can be written into it.
    fs::create_directories((dir_.path() / name).parent_path());
    return dir_.write(name, bytes);
  }
  fs::path write_text(const std::string& name, const std::string& text) const {
    return write(name, ByteVector(text.begin(), text.end()));
  }
  // Each call writes "Frame.SLDASM" anew from the components and streams present at that moment,
  // so both must be added before it. The tree stream goes into a copy of `streams`; appending it
  // to the member would put a second tree stream into the file on the next call.
  fs::path assembly() const {
    auto all = streams;
    const std::string xml = tree.xml();
    all.emplace_back("swXmlContents/COMPINSTANCETREE", ByteVector(xml.begin(), xml.end()));
    return write("Frame.SLDASM", fx::container(all));
  }
  const fs::path& path() const { return dir_.path(); }
  // The assembly written, its tree read and its components resolved.
  Result<std::shared_ptr<ResolvedComponents>> resolve() const {
    // `assembly()` writes the file first, since both the tree reader and the resolver are given
    // its path. The local `tree` is the one read back from disk and hides the writer of the same
    // name.
    auto tree = saved_display::read_assembly_tree(assembly());
    if (!tree) return std::move(tree).error();
    return resolve_component_sources(path() / "Frame.SLDASM", tree->nodes, tree->components);
  }

 private:
  fx::TempDir dir_;
  // The tree's handle for each part already registered, by stem.
  std::map<std::string, std::string> parts_;
};

// Node numbers follow the order of the `component` calls: 1 and 2 are the bolts, 3 is the nut. The
// tree records "Bolt.SLDPRT" while the file is "sub/bolt.sldprt", so the lookup has to reach into
// subfolders and disregard case.
TEST(ResolveComponents, MapsEveryComponentToItsFile) {
  AssemblyFolder a;
  a.component("Bolt", 1, {{"swConfigurationName", "Long"}});
  a.component("Bolt", 2, {{"swConfigurationName", "Long"}});
  a.component("Nut", 1);
  const auto bolt = a.write("sub/bolt.sldprt", part_file({}));
  const auto nut = a.write("Nut.SLDPRT", part_file({}));
  auto resolved = a.resolve();
  ASSERT_TRUE(resolved) << resolved.error().message();
  const auto& r = **resolved;
  EXPECT_EQ(r.nodes, saved_display::read_assembly_tree(a.path() / "Frame.SLDASM")->nodes);
  ASSERT_EQ(r.by_node.size(), 3u);
  EXPECT_EQ(r.by_node.at(1).part, (PartFile{bolt, "Long"}));
  EXPECT_EQ(r.by_node.at(1).name, "Bolt");
  EXPECT_EQ(r.by_node.at(2).part, (PartFile{bolt, "Long"}));
  // The nut was given no configuration name, which is kept as an empty string.
  EXPECT_EQ(r.by_node.at(3).part, (PartFile{nut, ""}));
  EXPECT_EQ(r.by_key.at("Bolt-2@Frame"), (PartFile{bolt, "Long"}));
  EXPECT_EQ(r.by_key.at("Nut-1@Frame"), (PartFile{nut, ""}));
  // Three components give two slots, {bolt, "Long"} and {nut, ""}, because the two bolts agree in
  // both file and configuration.
  EXPECT_EQ(r.part_cache.size(), 2u);  // one slot per file and configuration
  EXPECT_TRUE(r.slot({bolt, "Long"}));
  // The configuration is part of the key: the same file without "Long" has no slot.
  EXPECT_FALSE(r.slot({bolt, ""}));
}

// Three of the four components lack a file, but the two bolts share one, so the message counts 2
// and lists Bolt once. The washer is found in spite of its lower-case name and stays out of the
// list.
TEST(ResolveComponents, MissingFilesAreCountedAndNamedOnce) {
  AssemblyFolder a;
  a.component("Washer", 1);
  a.component("Bolt", 1);
  a.component("Bolt", 2);
  a.component("Nut", 1);
  a.write("washer.sldprt", part_file({}));
  auto resolved = a.resolve();
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(resolved.error().message(), "SolidWorks 읽기 실패 · 참조 파일 2개가 필요합니다.\nBolt.SLDPRT\nNut.SLDPRT");
}

// Components stored inside the assembly ("Part3^Frame") are not read, and no file beside it
// stands in for them: they are named as such, not as files to be found, even when files are
// missing too.
TEST(ResolveComponents, VirtualComponentsAreNamedAsNotRead) {
  AssemblyFolder a;
  a.component("Washer", 1);
  a.component("Bolt", 1);
  // Part3 is added before Part1 while the message lists Part1 first, which shows that the names
  // are sorted and not given in tree order.
  a.component("Part3^Frame", 1, {{"swIsVirtualComponent", "YES"}});
  a.component("Part1^Frame", 1, {{"swIsVirtualComponent", "YES"}});
  a.write("washer.sldprt", part_file({}));
  a.write("Part3^Frame.sldprt", part_file({}));  // a virtual component is not looked up
  auto resolved = a.resolve();
  ASSERT_FALSE(resolved);
  // The missing "Bolt.SLDPRT" alone would give `NotFound`; virtual components take precedence over
  // it in both the kind and the message.
  EXPECT_EQ(resolved.error().kind(), ErrorKind::Unsupported);
  EXPECT_EQ(resolved.error().message(),
            "SolidWorks 읽기 실패 · 조립품 안에 저장된 가상 구성요소 2개는 읽을 수 없습니다.\nPart1^Frame\nPart3^Frame");
}

TEST(ResolveComponents, AnAmbiguousFileIsNotAMissingOne) {
  AssemblyFolder a;
  a.component("Bolt", 1);
  a.component("Nut", 1);
  // Two files in different subfolders match "Bolt.SLDPRT" equally well, and neither may be picked
  // silently.
  a.write("a/bolt.sldprt", part_file({}));
  a.write("b/bolt.sldprt", part_file({}));
  auto resolved = a.resolve();
  ASSERT_FALSE(resolved);
  // Both checks are needed. Counting the bolt among the missing files would show in the kind, and
  // leaving it out would produce a message asking for one file, the nut, as if the bolt were
  // settled.
  EXPECT_NE(resolved.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(resolved.error().message().find("참조 파일 1개"), std::string::npos) << resolved.error().message();
}

// The assembly's own display of one component "Bolt-1" from its stored tessellation, a box of
// 10 by 2 by 3 mm, and a combined part whose bodies fill that box.
struct CombinedCase {
  AssemblyFolder a;
  CombinedCase() {
    a.component("Bolt", 1);
    // The directory record and the instance header below carry the same 7 and 100, and "Tess1" is
    // the last part of the name of the stream that holds the tessellation. A change to one side
    // needs the same change on the other.
    a.streams.emplace_back("FaceTessellations/Directory",
                           fx::DirectoryWriter().record("Bolt-1@Frame", 0, 100, "Tess1", 7).take());
    DisplayListWriter tess;
    tess.bytes(fx::instance_header(7, 100, 1));
    // One triangle is enough, as only its bounding box matters: its corners reach 0.01, 0.002 and
    // 0.003 m along x, y and z.
    triangle(tess, {0, 0, 0}, {0.01f, 0.002f, 0}, {0, 0, 0.003f});
    a.streams.emplace_back("FaceTessellations/Tess1", tess.take());
  }
  // The combined part: two bodies, the second reaching `top` metres in z, and precise bodies
  // named `precise` (none: as the displayed ones; an empty name: no name).
  fs::path combined(const std::string& first = "Bolt-1-Solid1", const std::string& second = "Bolt-1-SOLID2",
                    float top = 0.003f, const std::string& name = "Frame.sldprt",
                    std::optional<std::vector<std::string>> precise = std::nullopt) {
    DisplayListWriter writer;
    // The first body alone spans the box in x and y and lies flat at z = 0.
    triangle(writer, {0, 0, 0}, {0.01f, 0, 0}, {0, 0.002f, 0}).body(first);
    // The second body stays inside the first in x and y, so `top` moves just the upper z side of
    // the common box. Its third corner repeats the first, which does no harm to the extents.
    triangle(writer, {0, 0, 0}, {0.005f, 0.001f, top}, {0, 0, 0}).body(second);
    std::vector<ByteVector> blocks;
    for (const auto& body : precise.value_or(std::vector<std::string>{first, second})) {
      fixtures::Ring ring;  // each a little thicker than the last: equal blocks count once
      // Steps through the first coordinate of each point and moves only the outer ones, beyond
      // 0.015. `blocks.size()` is 0, 1, 2 for successive bodies, so they grow by 0, 0.001 and
      // 0.002.
      for (std::size_t i = 0; i < ring.profile.size(); i += 3)
        if (ring.profile[i] > 0.015) ring.profile[i] += 0.001 * static_cast<double>(blocks.size());
      // Copying char by char into UTF-16 is right for ASCII names only, which is what the tests
      // use.
      if (!body.empty()) ring.name = std::u16string(body.begin(), body.end());
      blocks.push_back(fixtures::ring_block(ring).first);
    }
    return a.write(name, fx::container({{"Contents/DisplayLists", writer.take()},
                                        {"Partition", fixtures::stream_of_blocks(blocks)}}));
  }
};

TEST(CombinedPart, BodiesNamedAfterTheirComponentsFillItsBox) {
  CombinedCase c;
  const auto assembly = c.a.assembly();
  const auto combined = c.combined();
  auto tree = saved_display::read_assembly_tree(assembly);
  ASSERT_TRUE(tree);
  // The last argument asks for the assembly's display to be built as well; `take_display` then
  // yields it.
  auto with_display = build_combined_part(assembly, combined, *tree, true);
  ASSERT_TRUE(with_display);
  EXPECT_EQ(with_display->path, combined);
  EXPECT_EQ(with_display->node_by_key, (std::map<std::string, std::uint64_t>{{"Bolt-1@Frame", 1}}));
  // The names are in byte order: they first differ at the second letter of the word, and "O" sorts
  // before "o", so SOLID2 precedes Solid1 although it was written second.
  EXPECT_EQ(with_display->body_names.at(1), (std::vector<std::string>{"Bolt-1-SOLID2", "Bolt-1-Solid1"}));
  EXPECT_EQ(with_display->nodes, tree->nodes);
  EXPECT_EQ(with_display->stat.size, fs::file_size(combined));
  EXPECT_TRUE(with_display->take_display());
  // The display is handed over once; a second call finds nothing.
  EXPECT_FALSE(with_display->take_display());
  // Recognising the part does not load its precise bodies. That is left to the first STEP or
  // selection.
  EXPECT_FALSE(with_display->bodies.get());

  // Given only the assembly's path, this finds "Frame.sldprt" by itself. It must agree with the
  // first result in everything but the display, which it does not build.
  auto without = load_combined_part(assembly);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->node_by_key, with_display->node_by_key);
  EXPECT_EQ(without->body_names, with_display->body_names);
  EXPECT_EQ(without->colors, with_display->colors);
  EXPECT_FALSE(without->take_display());
}

// Each case changes one thing in an otherwise fitting part. The extents may be off by a little: a
// top of 0.003005 m is 0.005 mm above the box and passes, while 0.00302 m is 0.02 mm above it and
// fails. A body's name must be the component's name, a dash, one of the accepted words (solid,
// sheet or surface) and digits up to the end.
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
    // The result is a shared pointer, null when the part does not belong, so it is compared with
    // null to get the bool the table holds.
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
  // A path with no file behind it gives the same null as a part that does not fit, not an
  // exception.
  EXPECT_FALSE(build_combined_part(assembly, c.a.path() / "absent.sldprt", *tree, false));
}

// --- STEP from a combined part ---

std::string text_of(const StepSource& source) {
  // Sized from the recorded `stat.size`, so the read covers the whole source in one call from
  // offset 0.
  std::string text(source.stat.size, '\0');
  EXPECT_TRUE(source.file->read_at(0, std::as_writable_bytes(std::span(text))));
  return text;
}

// The combined part of `c`, with precise bodies named `precise` (none: as displayed).
std::shared_ptr<CombinedPart> combined_part(CombinedCase& c,
                                            std::optional<std::vector<std::string>> precise = std::nullopt) {
  // Both files must be on disk before the part is built. The result stays tied to this very file:
  // writing the combined part again makes later outputs refuse it.
  c.combined("Bolt-1-Solid1", "Bolt-1-SOLID2", 0.003f, "Frame.sldprt", std::move(precise));
  const auto assembly = c.a.assembly();
  auto tree = saved_display::read_assembly_tree(assembly);
  EXPECT_TRUE(tree);
  return build_combined_part(assembly, c.a.path() / "Frame.sldprt", *tree, false);
}

class CombinedOutput : public ::testing::Test {
 protected:
  // The task's outcome, run on the runtime's workers as the host runs it.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    // Shared between this function and the coroutine, which sets the value on a worker thread
    // while the test thread waits in `future.get()`.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    // An awaitable does nothing until it is awaited, so the task's work happens on the runtime's
    // executor. `co_spawn` keeps the lambda, and with it the captured task, for as long as the
    // coroutine runs; `mutable` allows the task to be moved out of the capture.
    boost::asio::co_spawn(
        runtime_->executor(),
        [promise, task = std::move(task)]() mutable -> boost::asio::awaitable<void> {
          promise->set_value(co_await std::move(task));
        },
        boost::asio::detached);
    return future.get();
  }
  static std::unique_ptr<runtime::Runtime> make_runtime() {
    auto built = runtime::Runtime::build(2);
    return built ? std::move(*built) : nullptr;
  }
  // googletest builds a new fixture for each test, so every test has its own folder and files.
  CombinedCase c_;
  std::unique_ptr<runtime::Runtime> runtime_ = make_runtime();
};

TEST_F(CombinedOutput, TheAssemblyFromItsCombinedPart) {
  auto part = combined_part(c_);
  ASSERT_TRUE(part);
  auto step = run(combined_assembly_step(part));
  ASSERT_TRUE(step) << step.error().message();
  const std::string text = text_of(*step);
  // The component's two bodies under its own product, which is placed under the assembly's.
  EXPECT_EQ(count_of(text, "NEXT_ASSEMBLY_USAGE_OCCURRENCE("), 3u);
  EXPECT_NE(text.find("PRODUCT('Bolt-1-Solid1'"), std::string::npos);
  EXPECT_NE(text.find("PRODUCT('Bolt-1-SOLID2'"), std::string::npos);
  EXPECT_NE(text.find("PRODUCT('Bolt-1'"), std::string::npos);
  // Reading the text back with Open CASCADE checks that it is a loadable STEP file, not merely one
  // with the expected words in it.
  const auto read = occt_step::read_step(text);
  ASSERT_TRUE(read.loaded) << read.failure;
  EXPECT_EQ(read.roots, 1);
  EXPECT_EQ(read.solids, 2);
  // A successful load is kept in the part for later requests.
  EXPECT_TRUE(part->bodies.get());
}

TEST_F(CombinedOutput, SelectedComponentsInTheAssemblysCoordinates) {
  auto part = combined_part(c_);
  ASSERT_TRUE(part);
  // The same component is asked for twice on purpose; `std::nullopt` in place of a body name means
  // the whole component.
  auto shapes = run(combined_selection_shapes(part, {{"Bolt-1@Frame", std::nullopt}, {"Bolt-1@Frame", std::nullopt}}));
  ASSERT_TRUE(shapes) << shapes.error().message();
  const std::string bytes = text_of(*shapes);
  // The header's length is read from the first two bytes, low byte first: 0x20 0x01 would be 0x20
  // + 0x01 * 256 = 288. The casts keep a byte above 0x7F from turning negative where `char` is
  // signed. Bytes 2 and 3 are not looked at, which is enough for a header below 65536 bytes.
  const std::uint32_t h = static_cast<std::uint8_t>(bytes[0]) | static_cast<std::uint8_t>(bytes[1]) << 8;
  const auto header = Json::parse(bytes.substr(4, h));
  EXPECT_EQ(header["worldSpace"], true);
  ASSERT_EQ(header["shapes"].size(), 2u);
  const auto first = header["shapes"][0], second = header["shapes"][1];
  EXPECT_EQ(second["offset"], first["length"]) << "every request's text is written anew";
  // The header starts at byte 4 and the shapes' texts at 4 + h; each `offset` counts from there.
  // The first text begins at 0, hence no offset for it on this side.
  EXPECT_EQ(bytes.substr(4 + h, first["length"].get<std::size_t>()),
            bytes.substr(4 + h + second["offset"].get<std::size_t>(), second["length"].get<std::size_t>()));

  auto empty = run(combined_selection_shapes(part, {}));
  ASSERT_TRUE(empty);
  // The 47 characters of JSON are followed by one space, making a header of 48 bytes. The
  // comparison is exact, so that space counts.
  EXPECT_EQ(text_of(*empty).substr(4), R"({"shapes":[],"warning":false,"worldSpace":true} )");
  // A single body cannot be selected from a combined part, even one that exists under that name.
  // It is refused with the same message as a component the assembly does not have.
  for (const ShapeKey& key : {ShapeKey{"Bolt-1@Frame", "Bolt-1-Solid1"}, ShapeKey{"Nut-1@Frame", std::nullopt}}) {
    auto refused = run(combined_selection_shapes(part, {key}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "SolidWorks 읽기 실패 · 선택한 구성요소가 없습니다.");
  }
}

// The displayed bodies keep their fitting names in every case, so the part is accepted at first
// and the disagreement appears only when the precise bodies are loaded. The cases are a wrong name
// with the right count, one body too many, a body without a name, and one name used twice. The two
// bodies of the last case differ in size, so they remain two blocks.
TEST_F(CombinedOutput, BodiesThatDoNotFitTheAssembly) {
  struct Case {
    std::vector<std::string> precise;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"Bolt-1-Solid1", "Bolt-1-Solid3"}, "통합 부품의 정밀 본체와 조립품 구성이 일치하지 않습니다."},
      {{"Bolt-1-Solid1", "Bolt-1-SOLID2", "Bolt-1-Solid3"}, "통합 부품의 정밀 본체와 조립품 구성이 일치하지 않습니다."},
      {{"Bolt-1-Solid1", ""}, "통합 부품에 이름 없는 본체가 있습니다."},
      {{"Bolt-1-Solid1", "Bolt-1-Solid1"}, "통합 부품의 본체 이름이 중복됩니다."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.message);
    CombinedCase fresh;
    auto part = combined_part(fresh, k.precise);
    ASSERT_TRUE(part);
    for (int attempt = 0; attempt < 2; ++attempt) {  // a failure is not kept: the load runs again
      auto step = run(combined_assembly_step(part));
      ASSERT_FALSE(step);
      EXPECT_EQ(step.error().message(), "SolidWorks 읽기 실패 · " + k.message);
    }
    EXPECT_FALSE(part->bodies.get());
  }
}

TEST_F(CombinedOutput, ACombinedPartSavedAgainMustBeReopened) {
  auto part = combined_part(c_);
  ASSERT_TRUE(part);
  // The new file has the same size and content, so only its file-system record can tell it from
  // the old one; the pause gives the two writes different times.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  c_.combined();  // the same content, written anew
  // Unlike a failed load, this cannot be cured by trying again: the part still describes the
  // earlier file, so the second attempt is refused like the first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto step = run(combined_assembly_step(part));
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error().message(),
              "SolidWorks 읽기 실패 · 연결된 통합 부품이 변경되었습니다. 조립품을 다시 열어 주세요.");
  }
}

// --- The order of the sources ---

TEST(AssemblySource, ComponentFilesComeFirst) {
  // All three sources are present at once, so the result shows which one wins.
  CombinedCase c;
  c.a.write("bolt.sldprt", part_file({}));
  c.combined();
  c.a.write_text("Frame.step", "ISO-10303-21;");
  auto source = load_assembly_source(c.a.assembly());
  ASSERT_TRUE(source);
  ASSERT_TRUE(std::holds_alternative<Components>(*source));
  const auto& resolved = std::get<Components>(*source).resolved;
  // A non-null `resolved` is what tells component files that were found from the fallback, which
  // is also a `Components` but with a null pointer.
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->by_node.size(), 1u);
}

TEST(AssemblySource, ThenTheCombinedPartInEitherCase) {
  for (const char* name : {"Frame.sldprt", "Frame.SLDPRT"}) {
    SCOPED_TRACE(name);
    // No "bolt.sldprt" is written, so component files drop out, and the combined part has to win
    // over the STEP file beside it.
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

  // With "Frame.step" empty, the search goes on to the other extension.
  c.a.write_text("Frame.step", "");  // empty: passed over
  c.a.write_text("Frame.stp", std::string(100, ' ') + "ISO-10303-21;\nHEADER;");
  auto linked = load_assembly_source(assembly);
  ASSERT_TRUE(linked);
  ASSERT_TRUE(std::holds_alternative<LinkedStep>(*linked));
  const auto& step = std::get<LinkedStep>(*linked);
  EXPECT_EQ(step.file_name, "Frame.stp");
  EXPECT_FALSE(step.step.geometry_warning);
  // 100 spaces, 13 characters of marker, a line break and the 7 characters of "HEADER;" add up to
  // 121.
  EXPECT_EQ(step.step.stat.size, 121u);

  // The marker must lie within the first 4096 bytes.
  c.a.write_text("Frame.stp", std::string(4096, ' ') + "ISO-10303-21;");
  // After 4096 spaces the marker starts at offset 4096, the first byte out of range. "Frame.step"
  // is still empty and "Frame.sldprt" still a folder, so nothing is left to link.
  EXPECT_TRUE(std::holds_alternative<Components>(*load_assembly_source(assembly)));
}

TEST(AssemblySource, AnUnreadableTreeLeavesTheDocumentItsOwnSource) {
  AssemblyFolder a;
  // A well-formed container without a component tree stream. The usable STEP file beside it is not
  // linked, and the call still succeeds, with a null `resolved`.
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
  // The missing nut does not make this call fail. The resolver's message is dropped here and comes
  // up again from `export_document_step` below.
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
  // Counts component instances, not files: parts used more than once appear under several nodes.
  EXPECT_EQ(parts->by_node.size(), 14u);
  for (const auto& [node, source] : parts->by_node) {
    EXPECT_TRUE(fs::is_regular_file(source.part.file)) << source.part.file;
    EXPECT_TRUE(parts->slot(source.part));
  }

  // An OLE assembly keeps its tree where the tree reader does not look: its STEP source says so.
  const fs::path ax12 = samples / "sw2013_robotis/AX-12_18A.SLDASM";
  auto ole = load_assembly_source(ax12);
  ASSERT_TRUE(ole);
  ASSERT_TRUE(std::holds_alternative<Components>(*ole));
  EXPECT_FALSE(std::get<Components>(*ole).resolved);
  auto ole_step = export_document_step(ax12, nullptr, nullptr);
  ASSERT_FALSE(ole_step);
  EXPECT_EQ(ole_step.error().message(), "조립품의 저장된 구성과 배치를 확인할 수 없습니다.");
  // The cutting unit's STEP source names its missing nut.
  auto cutting_step = export_document_step(cutting, nullptr, nullptr);
  ASSERT_FALSE(cutting_step);
  EXPECT_EQ(cutting_step.error().message(),
            "SolidWorks 읽기 실패 · 참조 파일 1개가 필요합니다.\n01_02_17-nut_M5-DIN934.SLDPRT");
}

// --- The body cache ---

TEST(PartSlot, ConcurrentCallersLoadOnce) {
  PartSlot slot;
  std::atomic<int> loads = 0;
  const PartSlot::Load load = [&]() -> Result<std::vector<PreciseBody>> {
    ++loads;
    // Keeps the first load running long enough for the other threads to arrive while it is under
    // way. Without it they might come after the end and test only the finished slot.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::vector<PreciseBody>(2);
  };
  std::vector<Result<SharedBodies>> results(4, Error::msg("not run"));
  std::vector<std::thread> threads;
  // Capturing `result` by reference binds to the vector's element, not to the loop variable, so it
  // stays valid after the iteration ends. The vector must not grow while the threads run.
  for (auto& result : results) threads.emplace_back([&] { result = slot.get_or_load(load); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(loads, 1);
  for (const auto& result : results) {
    ASSERT_TRUE(result);
    // Compares the shared pointers: every caller must hold the same bodies, not an equal copy.
    EXPECT_EQ(*result, *results[0]);
    EXPECT_EQ((*result)->size(), 2u);
  }
}

TEST(PartSlot, AFailedLoadIsRetriedAndAThrowingOneStopsTheSlot) {
  PartSlot slot;
  int loads = 0;
  // A returned error reaches the caller but leaves the slot empty, so the next call runs its own
  // load and `loads` goes to 2.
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
  // An exception passes through to the caller and, unlike a returned error, ends the slot for
  // good.
  EXPECT_THROW(broken.get_or_load([]() -> Result<std::vector<PreciseBody>> { throw std::runtime_error("x"); }),
               std::runtime_error);
  auto after = broken.get_or_load([&]() -> Result<std::vector<PreciseBody>> {
    ++loads;
    return std::vector<PreciseBody>(1);
  });
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message(), "SolidWorks 읽기 실패 · 구성요소 읽기가 중단되었습니다.");
  // Still 2: the broken slot answered with its own error without running the load it was given.
  EXPECT_EQ(loads, 2);
}

}  // namespace
}  // namespace tessora::solidworks
