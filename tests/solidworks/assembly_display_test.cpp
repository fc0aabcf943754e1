// The stored display of the real SolidWorks 2016 assemblies, read through the SolidWorks
// import's reference index and configurations, against SolidWorks' own STEP exports read by
// Open CASCADE's XDE reader (the independent oracle; the program does not use it).
#include <BRepBndLib.hxx>
#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>
#include <TopExp_Explorer.hxx>
#include <Bnd_Box.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <TDF_ChildIterator.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <TopLoc_Location.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <span>
#include <map>
#include <set>

#include "saved_display/component_tree.hpp"
#include "saved_display/part_display.hpp"
#include "shared_helpers.hpp"
#include "solidworks/assembly_services.hpp"
#include "solidworks/configurations.hpp"
#include "solidworks/reference_index.hpp"
#include "solidworks/services.hpp"

namespace tessora::solidworks {
namespace {

using fixtures::diagonal;

namespace fs = std::filesystem;
namespace sd = saved_display;
using Box = std::array<double, 6>;

const fs::path kWecycler = fs::path(TESSORA_TESTDATA) / "solidworks/sw2016_wecycler";
const fs::path kExports = fs::path(TESSORA_TESTDATA) / "step/solidworks_ap214";
constexpr char kCutting[] = "01_02_00-cutting_unit";
constexpr char kPowertrain[] = "01_01_00-powertrain_unit";
constexpr char kBearing[] = "01_02_05-deep_groove_ball_bearing_FAG6005_2Z-DIN625-1";
// The assemblies record this name, but the sample folder holds the part under kNut. part_name
// reduces both to nut_M5-DIN934.
constexpr char kRecordedNut[] = "01_02_17-nut_M5-DIN934.SLDPRT";
constexpr char kNut[] = "01_01_11-nut_M5-DIN934.SLDPRT";

// A part's name without its numbering ("01_02_01-") and SolidWorks' "_Standard" configuration
// suffix, which is how the exports name the products of the part files.
std::string part_name(std::string name) {
  // Both the suffix and the numbering are nine characters long, so 01_02_01-cover_Standard becomes
  // cover. The suffix goes first, and the length test below then guards the indexing and keeps a
  // bare prefix from turning into an empty name.
  if (name.ends_with("_Standard")) name.resize(name.size() - 9);
  if (name.size() > 9 && name[2] == '_' && name[5] == '_' && name[8] == '-') name = name.substr(9);
  return name;
}

std::string stored_stem(const std::string& stored_path) {
  // Accepts either separator, as the recorded paths may come from Windows. With no separator, npos
  // + 1 wraps to 0 and the whole name is kept; a name without a dot likewise survives the next
  // line whole.
  std::string name = stored_path.substr(stored_path.find_last_of("\\/") + 1);
  return name.substr(0, name.rfind('.'));
}

std::uint32_t rgb(const Quantity_Color& color) {
  Standard_Real r, g, b;
  // The sRGB form is requested because the display's colours are compared as sRGB bytes; linear
  // components would give other numbers for the same colour.
  color.Values(r, g, b, Quantity_TOC_sRGB);
  // Clamps before scaling so that a value slightly outside 0 to 1 cannot spill into the
  // neighbouring channel. For example, 0.5 gives 127.5, which rounds to 128.
  auto channel = [](double v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return channel(r) << 16 | channel(g) << 8 | channel(b);
}

// Allows a difference of 2 in each channel separately: 0x808080 matches 0x82807E but not 0x838080.
bool near_color(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 2) return false;
  return true;
}

// One placed part instance of an export: its product's part name, exact bounds in millimetres
// and every colour the export gives it.
struct ExportInstance {
  std::string part;
  // Ordered as the three minima, then the three maxima, the layout that the union and distance
  // helpers rely on.
  Box box;
  std::set<std::uint32_t> colors;
  std::vector<double> solid_volumes;  // of the part's solids, in decreasing order
  // Set once a component has claimed this instance, so that two components of the same part cannot
  // match the same placement.
  bool paired = false;
};

// Flattens a STEP file into its placed parts. The constructor loads the document, ok() tells
// whether that worked and should be checked first, and instances() walks the tree from its roots,
// starting afresh on each call with nothing paired.
class ExportReader {
 public:
  explicit ExportReader(const fs::path& step) {
    // The document has to exist before the transfer fills it and before the shape and colour tools
    // are taken from its main label.
    XCAFApp_Application::GetApplication()->NewDocument("MDTV-XCAF", doc_);
    STEPCAFControl_Reader reader;
    reader.SetColorMode(true);
    // Without names the parts could not be paired, since pairing compares product names.
    reader.SetNameMode(true);
    // The transfer runs only if the file was read, and ok_ needs both to succeed.
    ok_ = reader.ReadFile(step.c_str()) == IFSelect_RetDone && reader.Transfer(doc_);
    shapes_ = XCAFDoc_DocumentTool::ShapeTool(doc_->Main());
    colors_ = XCAFDoc_DocumentTool::ColorTool(doc_->Main());
  }
  // The application is shared by the whole process and keeps track of open documents, so each
  // reader closes its own.
  ~ExportReader() { XCAFApp_Application::GetApplication()->Close(doc_); }

  std::vector<ExportInstance> instances() {
    std::vector<ExportInstance> out;
    TDF_LabelSequence roots;
    shapes_->GetFreeShapes(roots);
    // Free shapes are those that no assembly uses as a component, so starting from them reaches
    // each placement once, with no location or colour inherited yet.
    for (const auto& root : roots) walk(root, TopLoc_Location(), {}, out);
    return out;
  }
  bool ok() const { return ok_; }

 private:
  void colors_of(const TDF_Label& label, std::set<std::uint32_t>& out) {
    Quantity_Color color;
    // Collects general and surface colours; curve colours are left out because they do not colour
    // faces.
    for (auto type : {XCAFDoc_ColorGen, XCAFDoc_ColorSurf})
      if (colors_->GetColor(label, type, color)) out.insert(rgb(color));
  }

  // Descends through assemblies and appends one instance for each part reached. Location and
  // inherited colours are passed by value, so what one component adds does not leak into its
  // siblings. Colours accumulate instead of overriding one another: an instance ends up with those
  // of its assemblies, its component label, its product and its subshapes, a set of candidates and
  // not the one colour finally shown.
  void walk(const TDF_Label& label, TopLoc_Location location, std::set<std::uint32_t> inherited,
            std::vector<ExportInstance>& out) {
    TDF_Label referred = label;
    if (XCAFDoc_ShapeTool::IsReference(label)) {
      XCAFDoc_ShapeTool::GetReferredShape(label, referred);
      // A component label holds only a placement and a reference to the shape. The parent's
      // location stands on the left, so the component's own is applied first and the result is in
      // the root's coordinates.
      location = location * XCAFDoc_ShapeTool::GetLocation(label);
    }
    // A colour may sit on this one placement or on the product that all placements share, so both
    // labels are read.
    colors_of(label, inherited);
    colors_of(referred, inherited);
    if (XCAFDoc_ShapeTool::IsAssembly(referred)) {
      TDF_LabelSequence components;
      XCAFDoc_ShapeTool::GetComponents(referred, components);
      for (const auto& component : components) walk(component, location, inherited, out);
      return;
    }
    ExportInstance instance;
    Handle(TDataStd_Name) name;
    // A product without a name leaves part empty, and it then pairs with no named part.
    if (referred.FindAttribute(TDataStd_Name::GetID(), name)) {
      TCollection_AsciiString text(name->Get());
      instance.part = part_name(text.ToCString());
    }
    instance.colors = inherited;
    // The flag true makes the iterator descend through all levels, which reaches colours set on
    // single faces.
    for (TDF_ChildIterator child(referred, true); child.More(); child.Next()) colors_of(child.Value(), instance.colors);
    Bnd_Box box;
    const TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(referred);
    // Volumes are taken from the unplaced shape, since moving or turning a solid does not change
    // them.
    for (TopExp_Explorer solid(shape, TopAbs_SOLID); solid.More(); solid.Next()) {
      GProp_GProps props;
      BRepGProp::VolumeProperties(solid.Current(), props, 1e-9, Standard_True);
      // A solid with reversed orientation yields a negative mass, hence the absolute value.
      instance.solid_volumes.push_back(std::abs(props.Mass()));
    }
    // Sorting through reverse iterators gives decreasing order, so that solid k of two exports can
    // be compared whatever order the files list them in.
    std::sort(instance.solid_volumes.rbegin(), instance.solid_volumes.rend());
    // The bounds need the placed shape. Both flags are off so that they follow the exact geometry,
    // neither a triangulation nor a box widened by shape tolerances.
    BRepBndLib::AddOptimal(shape.Moved(location), box, false, false);
    box.Get(instance.box[0], instance.box[1], instance.box[2], instance.box[3], instance.box[4], instance.box[5]);
    out.push_back(std::move(instance));
  }

  Handle(TDocStd_Document) doc_;
  Handle(XCAFDoc_ShapeTool) shapes_;
  Handle(XCAFDoc_ColorTool) colors_;
  bool ok_ = false;
};

// The largest difference in any one coordinate, so 0 means equal boxes. Two boxes that differ by 3
// in one maximum and by 1 elsewhere are 3 apart.
double box_distance(const Box& a, const Box& b) {
  double d = 0;
  for (int i = 0; i < 6; ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

// The colours a leaf of a bundle shows, resolved as every reader does.
std::set<std::uint32_t> shown_colors(const sd::DisplayBundle& bundle, const sd::Json& node) {
  const sd::Json& mesh = bundle.meshes.at(node["mesh"].get<std::size_t>());
  // Gives nothing for an absent list, an index past its end or a null entry, so the caller moves
  // on to its next source.
  auto color_at = [](const sd::Json& holder, const char* key, std::size_t k) -> std::optional<std::uint32_t> {
    const auto it = holder.find(key);
    if (it == holder.end() || !it->is_array() || k >= it->size() || !(*it)[k].is_number()) return std::nullopt;
    return (*it)[k].get<std::uint32_t>();
  };
  std::set<std::uint32_t> out;
  // The order is node face colour, mesh face colour, node colour, mesh colour, default. A node
  // with one colour therefore does not hide the mesh's own face colours, and a mesh without faces
  // yields an empty set.
  for (std::size_t k = 0; k < mesh["faces"].size(); ++k) {
    auto c = color_at(node, "faceColors", k);
    if (!c) c = color_at(mesh, "faceColors", k);
    if (!c && node.contains("color")) c = node["color"].get<std::uint32_t>();
    if (!c && mesh.contains("color")) c = mesh["color"].get<std::uint32_t>();
    out.insert(c.value_or(sd::kDefaultColor));
  }
  return out;
}

// Holds one temporary folder for the whole suite. Tests that need the nut, or that write files,
// work in copies_; those about the folder as supplied read kWecycler directly.
class RealAssemblies : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaving copies_ empty is the signal by which SetUp skips each test and the tear-down removes
    // nothing.
    if (!fs::exists(kWecycler) || !fs::exists(kExports)) return;
    // Copies, since the reference index passes over links; the nut the assemblies record is
    // absent from the sample files, and the exports name the one part beside it.
    copies_ = fs::temp_directory_path() / ("tessora-assemblies-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left, since copy_file fails on an
    // existing target.
    fs::remove_all(copies_);
    fs::create_directories(copies_);
    // copy_file follows a link and writes a regular file.
    for (const auto& entry : fs::directory_iterator(kWecycler)) fs::copy_file(entry.path(), copies_ / entry.path().filename());
    fs::copy_file(kWecycler / kNut, copies_ / kRecordedNut);
  }
  static void TearDownTestSuite() {
    if (!copies_.empty()) fs::remove_all(copies_);
  }
  void SetUp() override {
    if (copies_.empty()) GTEST_SKIP() << "sample files not found at " << TESSORA_TESTDATA;
  }
  static fs::path copies_;
};
fs::path RealAssemblies::copies_;

// Takes the components in tree order and gives each the nearest unpaired instance of the same
// part, then compares bounds and colours. An ASSERT leaves only this function, so the caller goes
// on to its next assembly.
void expect_like_the_export(const fs::path& assembly, const fs::path& step) {
  auto result = sd::read_saved_display(assembly, assembly_services());
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result) << "no display for " << assembly;
  const sd::DisplayBundle& bundle = **result;
  const auto bounds = sd::display_bounds(bundle);
  ASSERT_TRUE(bounds);
  const auto tree = sd::read_assembly_tree(assembly);
  ASSERT_TRUE(tree);

  ExportReader reader(step);
  ASSERT_TRUE(reader.ok());
  auto instances = reader.instances();
  // With equal counts and one instance claimed for each component, a full pass also shows that the
  // export has no instance left over.
  ASSERT_EQ(instances.size(), tree->components.size());
  // Starts inside out, so the first box replaces all six values.
  Box whole{INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
  for (const auto& i : instances)
    for (int a = 0; a < 3; ++a) whole[a] = std::min(whole[a], i.box[a]), whole[a + 3] = std::max(whole[a + 3], i.box[a + 3]);
  // One percent of the assembly's size, for each coordinate: a size of 500 allows 5.
  const double tolerance = 0.01 * diagonal(whole);

  for (const auto& component : tree->components) {
    SCOPED_TRACE(component.key);
    std::string part = part_name(stored_stem(component.file_path));
    if (part == part_name(stored_stem(kRecordedNut))) part = part_name(stored_stem(kNut));
    const Box& shown = bounds->at(component.key);
    ExportInstance* nearest = nullptr;
    // The nearest pointer refers into this vector, which must not grow during the loop.
    for (auto& i : instances)
      if (!i.paired && i.part == part && (!nearest || box_distance(i.box, shown) < box_distance(nearest->box, shown)))
        nearest = &i;
    ASSERT_TRUE(nearest) << "no instance of " << part << " left in the export";
    nearest->paired = true;
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(shown[i], nearest->box[i], tolerance) << "coordinate " << i;
    // node_index comes from the tree and is used on the separately read bundle, so both readers
    // have to number the nodes alike. The check runs one way: each shown colour must occur in the
    // export, but the export may hold more.
    for (const auto color : shown_colors(bundle, bundle.nodes[component.node_index])) {
      const bool known = std::any_of(nearest->colors.begin(), nearest->colors.end(),
                                     [&](std::uint32_t c) { return near_color(c, color); });
      EXPECT_TRUE(known) << std::hex << "colour " << color << " is not among the export's for " << part << ": " << [&] { std::string s; for (auto c : nearest->colors) s += std::to_string(c) + " "; return s; }();
    }
  }
}

TEST_F(RealAssemblies, PlacedAndColouredAsInTheExports) {
  for (const char* name : {kCutting, kPowertrain}) {
    SCOPED_TRACE(name);
    expect_like_the_export(copies_ / (std::string(name) + ".SLDASM"), kExports / (std::string(name) + ".STEP"));
  }
}

// Our precise STEP of an assembly, in a file for the reader.
Result<fs::path> write_our_export(const fs::path& assembly) {
  auto colours = read_display_colors(assembly);
  if (!colours) return std::move(colours).error();
  auto ours = export_document_step(assembly, nullptr, *colours);
  if (!ours) return std::move(ours).error();
  // The string is sized beforehand because read_at fills the buffer it is given.
  std::string text(ours->stat.size, '\0');
  auto read = ours->file->read_at(0, std::as_writable_bytes(std::span(text)));
  if (!read) return std::move(read).error();
  // Lands beside the assembly, so callers pass one from copies_, and the tear-down removes the
  // result too.
  const fs::path written = assembly.parent_path() / (assembly.stem().string() + ".ours.step");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before a reader opens it.
  std::ofstream(written, std::ios::binary) << text;
  return written;
}

// The translator does not read every curve of the sample parts yet; an assembly holding such a
// part cannot be compared, and is reported by the part and curve.
bool translator_limit(const Error& error) { return error.message().find("not read yet") != std::string::npos; }

// An empty list leaves the box inside out with infinite values, so callers compare the counts
// first or rely on there being instances.
Box union_of(const std::vector<ExportInstance>& instances) {
  Box whole{INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
  for (const auto& i : instances)
    for (int a = 0; a < 3; ++a) whole[a] = std::min(whole[a], i.box[a]), whole[a + 3] = std::max(whole[a + 3], i.box[a + 3]);
  return whole;
}

// The same parts with as many instances, each placed within 1e-3 of the assembly's size, with
// its solids' volumes within 1e-3, in colours that the export gives that part (within 1/255).
void expect_like_their_instances(std::vector<ExportInstance> mine, std::vector<ExportInstance> theirs) {
  ASSERT_EQ(mine.size(), theirs.size());
  const double tolerance = 1e-3 * diagonal(union_of(theirs));
  for (const auto& instance : mine) {
    SCOPED_TRACE(instance.part);
    ExportInstance* nearest = nullptr;
    for (auto& i : theirs)
      if (!i.paired && i.part == instance.part &&
          (!nearest || box_distance(i.box, instance.box) < box_distance(nearest->box, instance.box)))
        nearest = &i;
    ASSERT_TRUE(nearest) << "no instance of " << instance.part << " left in the export";
    nearest->paired = true;
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(instance.box[i], nearest->box[i], tolerance) << "coordinate " << i;
    // The counts must agree before the loop indexes both lists with the same k.
    ASSERT_EQ(instance.solid_volumes.size(), nearest->solid_volumes.size());
    for (std::size_t k = 0; k < instance.solid_volumes.size(); ++k) {
      // The margin is relative to each solid: a volume of 2000 may differ by 2.
      EXPECT_NEAR(instance.solid_volumes[k], nearest->solid_volumes[k], 1e-3 * nearest->solid_volumes[k])
          << "solid " << k;
    }
    for (const auto color : instance.colors) {
      const bool known = std::any_of(nearest->colors.begin(), nearest->colors.end(), [&](std::uint32_t c) {
        // Stricter than near_color: 0x80 and 0x81 match, 0x80 and 0x82 do not.
        for (int shift : {0, 8, 16})
          if (std::abs(static_cast<int>((c >> shift) & 0xFF) - static_cast<int>((color >> shift) & 0xFF)) > 1) return false;
        return true;
      });
      EXPECT_TRUE(known) << std::hex << "colour " << color;
    }
  }
}

TEST_F(RealAssemblies, PreciseStepLikeTheExports) {
  // Gathers the assemblies that cannot be written and skips at the end, so the others are still
  // compared. A failure recorded before the skip still counts as a failure.
  std::string limits;
  for (const char* name : {kCutting, kPowertrain}) {
    SCOPED_TRACE(name);
    auto written = write_our_export(copies_ / (std::string(name) + ".SLDASM"));
    // Has to come before the assertion below, which would report a known limit as a failure.
    if (!written && translator_limit(written.error())) {
      limits += "\n" + written.error().message();
      continue;
    }
    ASSERT_TRUE(written) << written.error().message();
    ExportReader ours(*written), theirs(kExports / (std::string(name) + ".STEP"));
    ASSERT_TRUE(ours.ok() && theirs.ok());
    expect_like_their_instances(ours.instances(), theirs.instances());
  }
  if (!limits.empty()) GTEST_SKIP() << "parts the translator cannot write yet:" << limits;
}

// Without an export: the bearing's placed parts against its own stored display.
TEST_F(RealAssemblies, PreciseStepOfTheBearingLikeItsDisplay) {
  const fs::path assembly = copies_ / (std::string(kBearing) + ".SLDASM");
  auto written = write_our_export(assembly);
  if (!written && translator_limit(written.error()))
    GTEST_SKIP() << "a part the translator cannot write yet: " << written.error().message();
  ASSERT_TRUE(written) << written.error().message();
  ExportReader reader(*written);
  ASSERT_TRUE(reader.ok());
  auto instances = reader.instances();
  auto display = sd::read_saved_display(assembly, assembly_services());
  // The first test says that reading succeeded, the second that a display was found.
  ASSERT_TRUE(display && *display);
  const auto bounds = sd::display_bounds(**display);
  const auto tree = sd::read_assembly_tree(assembly);
  ASSERT_TRUE(bounds && tree);
  ASSERT_EQ(instances.size(), tree->components.size());
  // The margin is one percent, as for the other display comparison, and not the 1e-3 used between
  // two precise exports.
  const double tolerance = 0.01 * diagonal(union_of(instances));
  for (const auto& component : tree->components) {
    SCOPED_TRACE(component.key);
    const Box& shown = bounds->at(component.key);
    const std::string part = part_name(stored_stem(component.file_path));
    ExportInstance* nearest = nullptr;
    for (auto& i : instances)
      if (!i.paired && i.part == part && (!nearest || box_distance(i.box, shown) < box_distance(nearest->box, shown)))
        nearest = &i;
    ASSERT_TRUE(nearest) << "no instance of " << part;
    nearest->paired = true;
    // Bounds are the whole comparison here; colours and volumes are not checked.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(nearest->box[i], shown[i], tolerance) << "coordinate " << i;
  }
}

// The extruder assemblies have no stored display to compare with: valid STEP, one instance per
// component.
TEST_F(RealAssemblies, PreciseStepOfTheExtruders) {
  std::string limits;
  for (const char* name : {"02_01_00-extruder", "02_00_00-extruder_unit"}) {
    SCOPED_TRACE(name);
    const fs::path assembly = copies_ / (std::string(name) + ".SLDASM");
    auto written = write_our_export(assembly);
    if (!written && translator_limit(written.error())) {
      limits += "\n" + written.error().message();
      continue;
    }
    ASSERT_TRUE(written) << written.error().message();
    ExportReader reader(*written);
    ASSERT_TRUE(reader.ok());
    const auto tree = sd::read_assembly_tree(assembly);
    ASSERT_TRUE(tree);
    // Checks the number of placed parts, not where they are.
    EXPECT_EQ(reader.instances().size(), tree->components.size());
  }
  if (!limits.empty()) GTEST_SKIP() << "parts the translator cannot write yet:" << limits;
}

// The cutting unit as the samples have it, its nut absent: a screw's shape comes back, the nut's
// request names the missing file.
TEST_F(RealAssemblies, SelectedShapesOfTheCuttingUnitWithoutItsNut) {
  // Reads the sample folder itself, since copies_ contains the nut under its recorded name.
  const fs::path assembly = kWecycler / (std::string(kCutting) + ".SLDASM");
  const auto tree = sd::read_assembly_tree(assembly);
  ASSERT_TRUE(tree);
  // Returns the key of the first component using the file, as several may use it, or an empty
  // string if none does, which the assertion below catches.
  const auto key_of = [&](const std::string& file) {
    for (const auto& c : tree->components)
      if (c.file_path.ends_with(file)) return c.key;
    return std::string();
  };
  const std::string screw = key_of("01_02_12-cylinder_screw_M5x10-DIN912.SLDPRT"), nut = key_of(kRecordedNut);
  ASSERT_FALSE(screw.empty() || nut.empty());
  auto shapes = export_selected_shapes(assembly, {{screw, std::nullopt}}, nullptr, nullptr);
  ASSERT_TRUE(shapes) << shapes.error().message();
  EXPECT_GT(shapes->stat.size, 1000u);
  // One absent file fails the whole request, even though the screw alone was exported just before.
  auto missing = export_selected_shapes(assembly, {{screw, std::nullopt}, {nut, std::nullopt}}, nullptr, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), std::string("SolidWorks 읽기 실패 · 참조 파일이 필요합니다. ") + kRecordedNut);
}

TEST_F(RealAssemblies, WhatTheSampleFolderGives) {
  struct Case {
    const char* assembly;
    bool displayable;
  };
  const Case cases[] = {
      {kBearing, true},
      {kCutting, false},  // the nut it records is missing
      {kPowertrain, false},
      {"02_01_00-extruder", false},  // 02_01_02-tube_40-DN15 has no stored display
      {"02_00_00-extruder_unit", false},
  };
  for (const auto& c : cases) {
    const auto result = sd::read_saved_display(kWecycler / (std::string(c.assembly) + ".SLDASM"), assembly_services());
    // Having no stored display is not an error: the call succeeds and holds no value.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->has_value(), c.displayable) << c.assembly;
  }
  const auto bearing = *sd::read_saved_display(kWecycler / (std::string(kBearing) + ".SLDASM"), assembly_services());
  EXPECT_EQ(bearing->nodes.size(), 15u);
  // Fewer meshes than nodes, because placements of the same part share one.
  EXPECT_EQ(bearing->meshes.size(), 14u);  // one per distinct part

  for (const auto& entry : fs::recursive_directory_iterator(fs::path(TESSORA_TESTDATA) / "solidworks")) {
    // Leaves out the folder covered above, so the rest of the sample tree is expected to give no
    // display.
    if (entry.path().extension() != ".SLDASM" || entry.path().parent_path() == kWecycler) continue;
    SCOPED_TRACE(entry.path().string());
    const auto result = sd::read_saved_display(entry.path(), assembly_services());  // OLE assemblies
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->has_value());
  }
}

TEST_F(RealAssemblies, EveryComponentResolvesButTheNutInItsRecordedConfiguration) {
  const auto index = ReferenceIndex::build(kWecycler);
  ASSERT_TRUE(index);
  // Caches the configuration name by resolved file, so a part used by many components is opened
  // and parsed once.
  std::map<fs::path, std::string> most_recent;
  int components = 0;
  for (const auto& entry : fs::directory_iterator(kWecycler)) {
    if (entry.path().extension() != ".SLDASM") continue;
    const auto tree = sd::read_assembly_tree(entry.path());
    ASSERT_TRUE(tree) << entry.path();
    for (const auto& component : tree->components) {
      ++components;
      const auto found = index->find(kWecycler, component.file_path);
      // The nut has to fail with exactly this message; the continue then passes over the checks
      // that need a resolved file.
      if (component.file_path.ends_with(kRecordedNut)) {
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().message(), std::string("참조 파일이 필요합니다. ") + kRecordedNut);
        continue;
      }
      ASSERT_TRUE(found) << component.file_path;
      if (!most_recent.contains(*found)) {
        auto file = platform::File::open_read(*found);
        ASSERT_TRUE(file);
        const auto streams = sd::read_streams(*file, sd::is_display_or_features_stream);
        ASSERT_TRUE(streams);
        const auto configurations = read_configurations(*streams);
        // The stream gives the most recent configuration as an id, which is looked up among the
        // names because components record a name.
        most_recent[*found] = configurations.names.at(configurations.most_recent_id);
      }
      EXPECT_EQ(most_recent[*found], component.configuration) << component.key;
    }
  }
  // Guards against passing without having checked anything, for instance if the folder held no
  // assemblies.
  EXPECT_GT(components, 300);
}

}  // namespace
}  // namespace tessora::solidworks
