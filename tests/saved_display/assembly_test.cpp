// The stored display of assemblies, on synthetic assemblies and part files, with fake services
// in place of the SolidWorks import that count what they are asked.
#include "saved_display/assembly.hpp"

#include <gtest/gtest.h>

#include <map>

#include "fixtures.hpp"
#include "saved_display/appearance.hpp"
#include "saved_display/part_display.hpp"

namespace tessora::saved_display {
namespace {

namespace fs = std::filesystem;
using fixtures::AssemblyAppearanceWriter;
using fixtures::ByteVector;
using fixtures::DirectoryWriter;
using fixtures::DisplayListWriter;
using fixtures::instance_header;
using fixtures::stored_string;
using fixtures::TreeXmlWriter;
using fixtures::visual_properties;
using fixtures::kBlue;
using fixtures::kGreen;
using fixtures::kRed;

// Part files found by their file name alone, configurations read as the text of the
// "swXmlContents/Features" stream, precise face colours by path.
class FakeServices final : public AssemblyServices {
 public:
  // Index::find lowers the name it looks for, so a key with a capital letter would never be found.
  std::map<std::string, fs::path> files;  // lower-case file name -> file
  // A part without an entry reads as having no precise colours.
  std::map<fs::path, PreciseFaceColours> precise;
  bool index_fails = false;
  // The records from here on are mutable because the service methods that update them are const.
  mutable std::vector<fs::path> indexed;  // folders indexed
  mutable std::vector<fs::path> bases;    // base folders of the lookups
  mutable int opened = 0;                 // part files read (each asks for its configuration once)
  mutable int precise_reads = 0;

  Result<std::unique_ptr<const FileIndex>> build_reference_index(const fs::path& folder) const override {
    // Noted before the failure check, so that a failed attempt to index counts as well.
    indexed.push_back(folder);
    if (index_fails) return Error(ErrorKind::Os, "cannot list");
    // The index keeps a reference to these services for its lookups and its record of base
    // folders, so the services must outlive it.
    return std::unique_ptr<const FileIndex>(std::make_unique<Index>(*this));
  }
  std::optional<std::string> most_recent_configuration(const StreamMap& streams) const override {
    // Counted here because this is the call made for each part file read. A file without the
    // stream counts too, and gives no configuration.
    ++opened;
    const auto it = streams.find("swXmlContents/Features");
    if (it == streams.end()) return std::nullopt;
    return std::string(it->second.begin(), it->second.end());
  }
  std::optional<PreciseFaceColours> read_part_face_colours(const fs::path& part, const std::string&) const override {
    // Counts the request even when there is nothing to return. The configuration is ignored; the
    // path alone selects the colours.
    ++precise_reads;
    const auto it = precise.find(part);
    return it == precise.end() ? std::nullopt : std::optional(it->second);
  }

 private:
  class Index final : public FileIndex {
   public:
    explicit Index(const FakeServices& services) : services_(services) {}
    Result<fs::path> find(const fs::path& base, std::string_view stored) const override {
      services_.bases.push_back(base);
      // Keeps what follows the last slash or backslash: "D:\Elsewhere\COVER.SLDPRT" becomes
      // "COVER.SLDPRT", then "cover.sldprt". Without a separator find_last_of returns npos, npos +
      // 1 wraps to 0, and the whole string is kept.
      std::string name(stored.substr(stored.find_last_of("\\/") + 1));
      // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
      // char can hold for non-ASCII names.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const auto it = services_.files.find(name);
      // A missing part is an error of kind NotFound, unlike a folder that cannot be indexed, which
      // fails earlier with kind Os.
      if (it == services_.files.end()) return Error(ErrorKind::NotFound, "참조 파일이 필요합니다. " + name);
      return it->second;
    }

   private:
    const FakeServices& services_;
  };
};

// A display list of `faces` faces of one triangle each, coloured and with ids when asked.
ByteVector part_display_lists(int faces, std::optional<std::uint32_t> part_color = std::nullopt, int first_id = 1) {
  DisplayListWriter writer;
  // Ids count up from first_id and colours alternate, starting with blue: three faces have ids 1,
  // 2, 3 and colours blue, green, blue.
  for (int i = 0; i < faces; ++i)
    writer.face({3}).bytes(fixtures::part_face_records(fixtures::surf_id_text(i), first_id + i,
                                                       visual_properties(i % 2 ? kGreen : kBlue, 0x8100)));
  // The part's own colour comes after all faces and in the form that carries the class name. The
  // faces use the short form with tag 0x8100, so the search for the first named object finds the
  // part's colour and not a face's.
  if (part_color) writer.bytes(visual_properties(*part_color));
  return writer.take();
}

// One assembly under test: its component tree, its streams, and a temporary folder with the part
// files that the fake services can find. A test adds components and streams, then calls display.
struct Assembly {
  fixtures::TempDir dir;
  FakeServices services;
  TreeXmlWriter tree;
  // Initialised from tree, so it has to be declared after it.
  std::string top = tree.top_assembly("Frame");
  StreamMap streams;

  // A part file on disk, found under `name` by the fake index.
  void part_file(const std::string& name, const ByteVector& display_lists, const std::string& configuration = "") {
    std::vector<std::pair<std::string, ByteVector>> s = {{"Contents/DisplayLists", display_lists}};
    // Without a configuration the stream is left out altogether, which the fake service reports as
    // no configuration, not as an empty one.
    if (!configuration.empty()) s.emplace_back("swXmlContents/Features", ByteVector(configuration.begin(), configuration.end()));
    // The file is written to disk as well as registered, because the code under test opens the
    // path that the index returns. The name has to be lower case to be found.
    services.files[name] = dir.write(name, fixtures::container(s));
  }
  std::optional<DisplayBundle> display(const fs::path& path) {
    const std::string xml = tree.xml();
    // The tree is written again on each call, so components added since the last one count. The
    // other streams stay as the test left them.
    streams["swXmlContents/COMPINSTANCETREE"] = ByteVector(xml.begin(), xml.end());
    return saved_display_from_streams(streams, path, services);
  }
  std::optional<DisplayBundle> display() { return display(dir.path() / "Frame.SLDASM"); }
};

std::vector<Json> meshes_of(const DisplayBundle& bundle) {
  std::vector<Json> out;
  // Starts at 1 because node 0 is the top assembly. A node without a mesh gives null, which keeps
  // the list in step with the nodes.
  for (std::size_t i = 1; i < bundle.nodes.size(); ++i) out.push_back(bundle.nodes[i].value("mesh", Json()));
  return out;
}

// All three instances use one part file, stored with configuration "Long", which matches both
// spellings. The first and third share mesh 0 while "LONG" gets mesh 1, so the file is opened
// twice. The folder is indexed once for all of them.
TEST(AssemblyDisplay, PartFilesGiveOneMeshPerPartAndConfiguration) {
  Assembly a;
  const auto bolt = a.tree.part("Bolt");
  a.tree.reference(a.top, bolt, "Bolt", 1, {{"swConfigurationName", "long"}});
  a.tree.reference(a.top, bolt, "Bolt", 2, {{"swConfigurationName", "LONG"}});
  a.tree.reference(a.top, bolt, "Bolt", 3, {{"swConfigurationName", "long"}});
  a.part_file("bolt.sldprt", part_display_lists(3, kRed), "Long");
  const auto bundle = a.display();
  ASSERT_TRUE(bundle);
  // Configurations compare without regard to case, but each spelling is its own entry.
  EXPECT_EQ(meshes_of(*bundle), (std::vector<Json>{0, 1, 0}));
  EXPECT_EQ(a.services.opened, 2);
  EXPECT_EQ(a.services.indexed, (std::vector<fs::path>{a.dir.path()}));
  const Json& mesh = bundle->meshes[0];
  EXPECT_EQ(mesh["color"], kRed);
  EXPECT_EQ(mesh["faceIds"], Json::array({1, 2, 3}));
  EXPECT_EQ(mesh["faceColors"], Json::array({kBlue, kGreen, kBlue}));
  // Compares the start of the text itself, which fixes the order of the fields. The top assembly
  // has id 1, so its first component has id 2 and parent 1.
  EXPECT_EQ(bundle->nodes[1].dump().substr(0, 60), R"({"id":2,"parentId":1,"name":"Bolt-1","key":["Bolt-1@Frame",n)");
}

// One reason to give up at a time, with the part file otherwise usable. Fields left out of a case
// keep their defaults, which describe an ordinary component that can be displayed.
TEST(AssemblyDisplay, WhatMakesThePartFilePathGiveUp) {
  struct Case {
    const char* what;
    std::string stored_configuration;  // the part's most recent configuration; "" for none
    std::string component_configuration;
    bool file_present = true;
    bool is_virtual = false;
    bool index_fails = false;
    bool displayable = true;
  };
  const Case cases[] = {
      {"matching configuration", "Default", "default"},
      {"another most recent configuration", "Other", "Default", true, false, false, false},
      {"... unless the component names none", "Other", ""},
      {"no configuration stored", "", "Default", true, false, false, false},
      {"a missing part file", "Default", "Default", false, false, false, false},
      {"a virtual component", "Default", "Default", true, true, false, false},
      {"a folder that cannot be indexed", "Default", "Default", true, false, true, false},
  };
  for (const auto& c : cases) {
    // A fresh assembly for each case, so that no file or setting carries over from the one before.
    Assembly a;
    a.tree.reference(a.top, a.tree.part("Cover"), "Cover", 1,
                     {{"swConfigurationName", c.component_configuration},
                      {"swIsVirtualComponent", c.is_virtual ? "YES" : "NO"}});
    if (c.file_present) a.part_file("cover.sldprt", part_display_lists(2), c.stored_configuration);
    a.services.index_fails = c.index_fails;
    EXPECT_EQ(a.display().has_value(), c.displayable) << c.what;
  }
  Assembly malformed;
  malformed.tree.reference(malformed.top, malformed.tree.part("Cover"), "Cover", 1);
  // A strip of two points holds no triangle, so the display list does not parse. The component
  // names no configuration, which rules out a mismatch as the cause.
  malformed.part_file("cover.sldprt", DisplayListWriter().face({2}).take());  // a strip of 2
  EXPECT_FALSE(malformed.display());
}

// A bare file name has an empty parent path. It must be turned into "." before it is used as the
// folder to index and as the base for lookups.
TEST(AssemblyDisplay, AnAssemblyOpenedByItsBareNameLooksInTheCurrentFolder) {
  Assembly a;
  a.tree.reference(a.top, a.tree.part("Cover"), "Cover", 1);
  a.part_file("cover.sldprt", part_display_lists(1));
  ASSERT_TRUE(a.display("Frame.SLDASM"));
  EXPECT_EQ(a.services.indexed, (std::vector<fs::path>{"."}));
  EXPECT_EQ(a.services.bases, (std::vector<fs::path>{"."}));
}

TEST(AssemblyDisplay, WithoutATreeThereIsNoDisplay) {
  Assembly a;
  a.streams["Contents/DisplayLists"] = part_display_lists(1);
  // Calls the function directly because display would add the tree stream that has to be missing
  // here.
  EXPECT_FALSE(saved_display_from_streams(a.streams, a.dir.path() / "Frame.SLDASM", a.services));
  EXPECT_FALSE(a.display());  // a tree without any part component
}

// --- The directory path ---

struct DirectoryCase {
  // Has to come before bolt, whose initialiser adds the part to this assembly's tree.
  Assembly a;
  std::string bolt = a.tree.part("Bolt");
  DirectoryCase() {
    // Three instances of one part. Tests that give directory records to fewer of them see what
    // happens to the rest.
    for (int i = 1; i <= 3; ++i) a.tree.reference(a.top, bolt, "Bolt", i);
  }
};

// Aliases may form a chain: record 300 points to 200, which points to 100, the one record that
// names a stream. All three instances therefore get the mesh of record 100.
TEST(AssemblyDisplay, DirectoryAliasesShareOneMesh) {
  DirectoryCase d;
  d.a.streams["FaceTessellations/Directory"] = DirectoryWriter()
                                                   .record("Bolt-1@Frame", 0, 100, "Tess1", 7)
                                                   .record("Bolt-2@Frame", 100, 200, "")  // alias of 100
                                                   .record("Bolt-3@Frame", 200, 300, "", 7, 16)
                                                   .take();
  d.a.streams["FaceTessellations/Tess1"] =
      DisplayListWriter().bytes(instance_header(7, 100, 2)).face({3}).face({4}).take();
  const auto bundle = d.a.display();
  ASSERT_TRUE(bundle);
  EXPECT_EQ(meshes_of(*bundle), (std::vector<Json>{0, 0, 0}));
  EXPECT_EQ(bundle->meshes.size(), 1u);
  // The numbers are triangles per face: a strip of three points makes one triangle and a strip of
  // four makes two.
  EXPECT_EQ(bundle->meshes[0]["faces"], Json::array({1, 2}));
  // No part file exists in this test, so the meshes can come from nowhere but the directory.
  EXPECT_TRUE(d.a.services.indexed.empty());  // nothing was looked up
}

// Two kinds of failure are kept apart. A directory that cannot be followed gives no display at
// all, although a usable part file is there in every case. A face count that does not match
// affects its own instance, which is then read from the part file.
TEST(AssemblyDisplay, DirectoryCasesThatGiveUpOrFallBackToPartFiles) {
  const ByteVector stream = DisplayListWriter()
                                .bytes(instance_header(7, 100, 1))
                                .face({3})
                                .bytes(instance_header(7, 300, 2))  // announces 2, holds 1
                                .face({3})
                                .take();
  struct Case {
    const char* what;
    ByteVector directory;
    ByteVector tessellation;
    std::optional<std::vector<Json>> meshes;  // none: no display
  };
  // In the last case record 100 announces one face and has one, so Bolt-1 gets mesh 0. Header 300
  // announces two and has one, so Bolt-2 goes to the part file, as does Bolt-3, which has no
  // record. Those two share mesh 1.
  const Case cases[] = {
      {"version 1", DirectoryWriter(1).record("Bolt-1@Frame", 0, 100, "Tess1").take(), stream, std::nullopt},
      {"aliases in a circle",
       DirectoryWriter().record("Bolt-1@Frame", 200, 100, "").record("Bolt-2@Frame", 100, 200, "").take(), stream,
       std::nullopt},
      {"a missing tessellation stream", DirectoryWriter().record("Bolt-1@Frame", 0, 100, "Nowhere").take(), stream,
       std::nullopt},
      {"a record cut short", DirectoryWriter().record("Bolt-1@Frame", 0, 100, "Tess1").take(), stream, std::nullopt},
      {"a face count that does not match: the part file instead",
       DirectoryWriter().record("Bolt-1@Frame", 0, 100, "Tess1").record("Bolt-2@Frame", 0, 300, "Tess1").take(),
       stream, std::vector<Json>{0, 1, 1}},
  };
  for (const auto& c : cases) {
    DirectoryCase d;
    ByteVector directory = c.directory;
    // The case is recognised by its label, so the two texts have to change together. Dropping ten
    // bytes ends the stream inside its last record.
    if (std::string(c.what) == "a record cut short") directory.resize(directory.size() - 10);
    d.a.streams["FaceTessellations/Directory"] = directory;
    d.a.streams["FaceTessellations/Tess1"] = c.tessellation;
    d.a.part_file("bolt.sldprt", part_display_lists(2));
    const auto bundle = d.a.display();
    EXPECT_EQ(bundle.has_value(), c.meshes.has_value()) << c.what;
    if (bundle && c.meshes) {
      EXPECT_EQ(meshes_of(*bundle), *c.meshes) << c.what;
    }
  }
}

// Two headers with the same numbers leave open which faces are meant, so neither is used. Bolt-1,
// whose header is unique, keeps its directory mesh. Bolt-2 joins Bolt-3, which has no record, on
// the part file, and one read of that file serves both.
TEST(AssemblyDisplay, AHeaderFoundTwiceLeavesItsInstanceToThePartFile) {
  DirectoryCase d;
  d.a.streams["FaceTessellations/Directory"] =
      DirectoryWriter().record("Bolt-1@Frame", 0, 100, "Tess1").record("Bolt-2@Frame", 0, 200, "Tess2").take();
  d.a.streams["FaceTessellations/Tess1"] = DisplayListWriter().bytes(instance_header(7, 100, 1)).face({3}).take();
  d.a.streams["FaceTessellations/Tess2"] = DisplayListWriter()
                                               .bytes(instance_header(7, 200, 1))
                                               .face({3})
                                               .bytes(instance_header(7, 200, 1))
                                               .take();
  d.a.part_file("bolt.sldprt", part_display_lists(2));
  const auto bundle = d.a.display();
  ASSERT_TRUE(bundle);
  EXPECT_EQ(meshes_of(*bundle), (std::vector<Json>{0, 1, 1}));
  EXPECT_EQ(d.a.services.opened, 1);
}

// --- The display-list path ---

// An instance string, `between` other strings, then the part's stored path, then its faces.
ByteVector instance_run(const std::string& reference, const std::string& part_path, int between, int faces) {
  // The strings and faces are written without a gap, so the value of `between` alone decides how
  // far the part's path lies from the instance string.
  DisplayListWriter writer;
  writer.bytes(stored_string(reference));
  for (int i = 0; i < between; ++i) writer.bytes(stored_string("Default"));
  writer.bytes(stored_string(part_path));
  for (int i = 0; i < faces; ++i) writer.face({3});
  return writer.take();
}

// With three strings in between, the path is the fourth string after the instance and the pair
// counts. With four it is the fifth and out of reach.
TEST(AssemblyDisplay, DisplayListPairsFindTheirPartFileNameWithinFourStrings) {
  Assembly a;
  const auto cover = a.tree.part("Cover");
  a.tree.reference(a.top, cover, "Cover", 1).reference(a.top, cover, "Cover", 2);
  // The assembly name after "@", the folder and the letter case all differ from the tree, and the
  // pair still finds its component.
  ByteVector d = instance_run("Cover-1@Old", "D:\\Elsewhere\\COVER.SLDPRT", 3, 2);
  a.streams["Contents/DisplayLists"] = d;
  auto bundle = a.display();
  ASSERT_TRUE(bundle);
  // Cover-2 shares the mesh through the part's path and configuration.
  EXPECT_EQ(meshes_of(*bundle), (std::vector<Json>{0, 0}));
  // Cover-2 has no run of its own, yet no folder is indexed, because it takes the mesh that
  // Cover-1 already has.
  EXPECT_TRUE(a.services.indexed.empty());

  Assembly far;
  far.tree.reference(far.top, far.tree.part("Cover"), "Cover", 1);
  far.streams["Contents/DisplayLists"] = instance_run("Cover-1@Old", "D:\\Elsewhere\\COVER.SLDPRT", 4, 2);
  EXPECT_FALSE(far.display());  // no pair: the part file is needed and absent
  // Adding the part file makes the same assembly displayable, so the failure before came from the
  // missing file and not from the unpaired strings.
  far.part_file("cover.sldprt", part_display_lists(1));
  EXPECT_TRUE(far.display());
}

// The order in the stream decides who gets which colour: Cover's faces, a red body, Nut's faces,
// then a colour without a body record. Red belongs to Cover alone because it stands before Nut's
// run.
TEST(AssemblyDisplay, DisplayListMeshesTakeTheColourOfTheBodiesAfterTheirFaces) {
  Assembly a;
  a.tree.reference(a.top, a.tree.part("Cover"), "Cover", 1).reference(a.top, a.tree.part("Nut"), "Nut", 1);
  ByteVector d = instance_run("Cover-1@Frame", "Cover.SLDPRT", 1, 2);
  const ByteVector body = AssemblyAppearanceWriter()
                              .body(visual_properties(kRed, 0x8033), AssemblyAppearanceWriter::BodyForm::NewObject)
                              .take();
  d.insert(d.end(), body.begin(), body.end());
  const ByteVector nut = instance_run("Nut-1@Frame", "Nut.SLDPRT", 1, 1);
  d.insert(d.end(), nut.begin(), nut.end());
  const ByteVector assembly_color = visual_properties(kBlue);  // the assembly's own, no body record
  d.insert(d.end(), assembly_color.begin(), assembly_color.end());
  a.streams["Contents/DisplayLists"] = d;
  const auto bundle = a.display();
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->meshes[0]["color"], kRed);
  EXPECT_EQ(bundle->nodes[1]["color"], kRed);  // its section's uniform colour too
  // The mesh itself stays without a colour. The assembly's blue is put on the node, so it does not
  // become a property of the shared mesh.
  EXPECT_FALSE(bundle->meshes[1].contains("color"));
  EXPECT_EQ(bundle->nodes[2]["color"], kBlue);  // what has no colour takes the assembly's
}

// Each hinge contains a Pin-1 of the same part, so the pair fits two components. The result is no
// display, even though the string names HingeA and the part file is available.
TEST(AssemblyDisplay, DisplayListPairsThatMatchSeveralComponentsGiveUp) {
  Assembly a;
  const auto pin = a.tree.part("Pin");
  for (const char* hinge : {"HingeA", "HingeB"}) {
    const auto sub = a.tree.model(a.tree.file(std::string("C:\\Work\\") + hinge + ".SLDASM", "ASSEMBLY"));
    a.tree.reference(a.top, sub, hinge, 1);
    a.tree.reference(sub, pin, "Pin", 1);
  }
  a.streams["Contents/DisplayLists"] = instance_run("Pin-1@HingeA", "C:\\Work\\Pin.SLDPRT", 0, 1);
  a.part_file("pin.sldprt", part_display_lists(1));
  EXPECT_FALSE(a.display());
}

// Unlike a pair that fits several components, one that fits none does no damage: it is passed
// over.
TEST(AssemblyDisplay, DisplayListPairsNamingNoComponentAreLeftToThePartFiles) {
  // Real assemblies keep the display of components under names they had before a rename.
  Assembly a;
  a.tree.reference(a.top, a.tree.part("01-cover"), "01-cover", 1);
  a.streams["Contents/DisplayLists"] = instance_run("Deckel-1@Old", "C:\\Old\\Deckel.SLDPRT", 1, 2);
  a.part_file("01-cover.sldprt", part_display_lists(3));
  const auto bundle = a.display();
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->meshes.size(), 1u);
  // Three faces show that the mesh came from the part file, since the stored run has two.
  EXPECT_EQ(bundle->meshes[0]["faces"].size(), 3u);
}

// --- The appearance path ---

TEST(AssemblyDisplay, OverridesColourTheirOwnNodes) {
  // Four instances share a mesh of two faces, and each has a different set of overrides. The
  // sections hold no part paths, so the mesh comes from the part file and the stream supplies
  // colours alone.
  Assembly a;
  const auto bolt = a.tree.part("Bolt");
  for (int i = 1; i <= 4; ++i) a.tree.reference(a.top, bolt, "Bolt", i);
  a.part_file("bolt.sldprt", part_display_lists(2));
  ByteVector d = AssemblyAppearanceWriter()
                     .component("Bolt-1@Frame")
                     .face(1, visual_properties(kRed, 0x8005))
                     .face(2, visual_properties(kRed, 0x8005))
                     .body(visual_properties(kGreen, 0x8009))
                     .component("Bolt-2@Frame")
                     .face(1, visual_properties(kBlue, 0x8005))
                     .face(2, visual_properties(kBlue, 0x8005))
                     .body(visual_properties(kGreen, 0x8009))
                     .component("Bolt-3@Frame")
                     .body(visual_properties(kRed, 0x8009))  // a uniform colour only
                     .component("Bolt-4@Frame")
                     .face(1, visual_properties(kRed, 0x8005))
                     .take();
  a.streams["Contents/DisplayLists"] = d;
  const auto bundle = a.display();
  ASSERT_TRUE(bundle);
  const auto& n = bundle->nodes;
  EXPECT_EQ(n[1]["faceColors"], Json::array({kRed, kRed}));
  EXPECT_EQ(n[1]["color"], kGreen);
  EXPECT_EQ(n[1]["faceIds"], Json::array({1, 2}));
  // One body that ends after the second face.
  EXPECT_EQ(n[1]["bodyEnds"], Json::array({2}));
  EXPECT_EQ(n[2]["faceColors"], Json::array({kBlue, kBlue}));
  // Bolt-3 has only its body colour: the two instances of its mesh disagree, so nothing is
  // borrowed from them.
  EXPECT_EQ(n[3]["color"], kRed);
  EXPECT_FALSE(n[3].contains("faceColors"));
  // One face record on a mesh of two faces: no per-face colours.
  EXPECT_FALSE(n[4].contains("faceColors"));
  EXPECT_FALSE(n[4].contains("faceIds"));
  std::vector<std::string> keys;
  for (const auto& item : n[1].items()) keys.push_back(item.key());
  // The order of the keys is checked too, with the override fields behind the mesh and in this
  // sequence.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "parentId", "name", "key", "matrix", "hidden", "mesh", "color",
                                            "faceColors", "faceIds", "bodyEnds"}));
}

// Bolt-1 and Bolt-2 have the same red face on the mesh that Bolt-3 also uses, so Bolt-3 takes red.
// In the test before, the instances of the mesh differed and nothing was borrowed.
TEST(AssemblyDisplay, AnInstanceWithoutOverridesBorrowsThoseItsMeshAgreesOn) {
  Assembly a;
  const auto bolt = a.tree.part("Bolt");
  for (int i = 1; i <= 3; ++i) a.tree.reference(a.top, bolt, "Bolt", i);
  a.part_file("bolt.sldprt", part_display_lists(1));
  AssemblyAppearanceWriter w;
  w.component("Bolt-1@Frame").face(1, visual_properties(kRed, 0x8005));
  w.component("Bolt-2@Frame").face(1, visual_properties(kRed, 0x8005));
  // Three bytes that form no record: the section exists but has neither faces nor a body.
  w.component("Bolt-3@Frame").bytes({1, 2, 3});  // a section without records
  a.streams["Contents/DisplayLists"] = w.take();
  const auto bundle = a.display();
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->nodes[3]["faceColors"], Json::array({kRed}));
}

TEST(AssemblyDisplay, TaggedFacesTakeThePreciseFacesColour) {
  Assembly a;
  const auto bolt = a.tree.part("Bolt");
  a.tree.reference(a.top, bolt, "Bolt", 1).reference(a.top, bolt, "Bolt", 2);
  a.part_file("bolt.sldprt", part_display_lists(3));
  // The part file must be registered first, because its path is the key here. The colours are
  // listed by face id, matching the ids 1 to 3 that part_display_lists writes.
  a.services.precise[a.services.files["bolt.sldprt"]] = {{1, kRed}, {2, kBlue}, {3, std::nullopt}};
  AssemblyAppearanceWriter w;
  w.component("Bolt-1@Frame")
      .face(1, fixtures::back_reference(4))  // tag 4: red by face 1
      .face(2, fixtures::back_reference(5))  // tag 5: blue by face 2 ...
      .face(3, fixtures::back_reference(6))  // tag 6: the precise face has no colour
      .body(visual_properties(kGreen, 0x8009));
  w.component("Bolt-2@Frame")
      .face(1, fixtures::back_reference(5))  // ... and red by face 1 here: a conflict
      .face(2, fixtures::back_reference(7))  // tag 7: blue
      .face(3, visual_properties(kRed, 0x8005))
      .body(visual_properties(kGreen, 0x8009));
  a.streams["Contents/DisplayLists"] = w.take();
  const auto bundle = a.display();
  ASSERT_TRUE(bundle);
  // Tags mean the same object throughout the stream, so each one must lead to a single colour. Tag
  // 4 is face 1, red. Tag 5 is blue in Bolt-1 and red in Bolt-2, so neither is used, and tag 6 has
  // no colour: both faces keep the green of their body.
  EXPECT_EQ(bundle->nodes[1]["faceColors"], Json::array({kRed, kGreen, kGreen}));
  // Face 1 carries the disputed tag 5 and stays green, face 2 gets blue through tag 7, and face 3
  // keeps the red that was stored with it.
  EXPECT_EQ(bundle->nodes[2]["faceColors"], Json::array({kGreen, kBlue, kRed}));
  EXPECT_EQ(a.services.precise_reads, 1);  // once per part file and configuration
}

TEST(AssemblyDisplay, PreciseColoursThatDoNotCoverTheFacesAreNotUsed) {
  Assembly a;
  a.tree.reference(a.top, a.tree.part("Bolt"), "Bolt", 1);
  a.part_file("bolt.sldprt", part_display_lists(2));
  // Three precise faces with ids 1, 2 and 9 stand against a mesh of two faces with ids 1 and 2.
  // The sets differ, so even the matching ids are not used.
  a.services.precise[a.services.files["bolt.sldprt"]] = {{1, kRed}, {2, kRed}, {9, kRed}};
  AssemblyAppearanceWriter w;
  w.component("Bolt-1@Frame").face(1, fixtures::back_reference(4)).face(2, visual_properties(kBlue, 0x8005));
  a.streams["Contents/DisplayLists"] = w.take();
  const auto bundle = a.display();
  ASSERT_TRUE(bundle);
  // The tagged face has no body to take a colour from and becomes null, which keeps blue at the
  // position of the second face.
  EXPECT_EQ(bundle->nodes[1]["faceColors"], Json::array({nullptr, kBlue}));
}

TEST(AssemblyDisplay, MalformedAssembliesGiveNoDisplayWithoutHarm) {
  Assembly a;
  const auto bolt = a.tree.part("Bolt");
  a.tree.reference(a.top, bolt, "Bolt", 1);
  a.part_file("bolt.sldprt", part_display_lists(2));
  ByteVector d = instance_run("Bolt-1@Frame", "Bolt.SLDPRT", 0, 2);
  // Confirms that the part file alone gives a display, before the damaged stream is added.
  ASSERT_TRUE(a.display());
  // Truncated anywhere, or with bytes flipped, the display is there or not, and nothing breaks.
  for (std::size_t cut = 0; cut < d.size(); cut += 7) {
    a.streams["Contents/DisplayLists"] = ByteVector(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(cut));
    (void)a.display();
  }
  for (std::size_t i = 0; i < d.size(); i += 5) {
    ByteVector flipped = d;
    // Inverts all eight bits of one byte, working on a copy so that the damage does not add up
    // from round to round.
    flipped[i] ^= 0xFF;
    a.streams["Contents/DisplayLists"] = flipped;
    (void)a.display();
  }
}

}  // namespace
}  // namespace tessora::saved_display
