// The stored display of the real SolidWorks files in ../shared/testdata/solidworks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

#include "saved_display/bundle.hpp"
#include "saved_display/part_display.hpp"
#include "saved_display/step_colors.hpp"

namespace tessora::saved_display {
namespace {

namespace fs = std::filesystem;
using Box = std::array<double, 6>;

const fs::path kSolidWorks = fs::path(TESSORA_TESTDATA) / "solidworks";
const fs::path kStep = fs::path(TESSORA_TESTDATA) / "step" / "solidworks_ap214";

// Goes through unsigned char because std::tolower is undefined for negative values, which bytes
// above 127 can have in a plain char.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Compares the first eight bytes with the signature of an OLE compound file. The buffer starts
// zeroed, so a shorter or unreadable file simply does not match.
bool is_ole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char head[8] = {};
  in.read(head, 8);
  return std::memcmp(head, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0;
}

// The extension must be given in lower case with its dot, as only the file's side is lowered.
// Sorting makes the order of the tests the same everywhere, which directory iteration does not
// promise.
std::vector<fs::path> files_with_extension(const std::string& extension) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(kSolidWorks))
    if (entry.is_regular_file() && lower(entry.path().extension().string()) == extension) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}


// The records of a STEP file's data section that the box below needs: id to (type, arguments).
struct StepRecord {
  std::string type;
  std::string args;
};

// Finds records by a '#' at the start of a line, digits and then '='; any other '#' is a reference
// and is stepped over. The line "#12 = VERTEX_POINT ( '', #7 ) ;" is stored under 12 with the type
// VERTEX_POINT and the arguments from the opening bracket on.
std::map<long, StepRecord> step_records(const std::string& s) {
  std::map<long, StepRecord> out;
  std::size_t i = 0;
  while ((i = s.find('#', i)) != std::string::npos) {
    const bool at_line_start = i == 0 || s[i - 1] == '\n';
    std::size_t j = i + 1;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    std::size_t k = j;
    while (k < s.size() && s[k] == ' ') ++k;
    if (!at_line_start || k >= s.size() || s[k] != '=') {
      i = j;
      continue;
    }
    // A record ends at a semicolon before a line break, in either line-end style, so one inside a
    // text does not cut it short. A search that finds nothing gives the largest value, which the
    // minimum below discards, and the file's size bounds the rest.
    const std::size_t end = s.find(";\n", k) == std::string::npos ? s.size() : s.find(";\n", k);
    const std::size_t end_cr = s.find(";\r\n", k);
    const std::size_t stop = std::min(end, end_cr);
    std::string body = s.substr(k + 1, stop - k - 1);
    const auto open = body.find('(');
    std::string type = body.substr(0, open);
    type.erase(std::remove(type.begin(), type.end(), ' '), type.end());
    // A record that opens with a bracket right after the '=' gets an empty type, so it matches
    // none of the types looked for below.
    out[std::stol(s.substr(i + 1, j - i - 1))] = {type, open == std::string::npos ? "" : body.substr(open)};
    // Goes on behind the record, so the references in its arguments are not examined again.
    i = stop;
  }
  return out;
}

// Numbers and references of an argument list, skipping quoted names.
std::vector<double> numbers_in(const std::string& args) {
  std::vector<double> out;
  for (std::size_t i = 0; i < args.size();) {
    const char c = args[i];
    if (c == '\'') {
      i = args.find('\'', i + 1) + 1;
    } else if (c == '#') {
      // The digits of a reference are passed over, or #12 would be taken for the number 12.
      ++i;
      while (i < args.size() && std::isdigit(static_cast<unsigned char>(args[i]))) ++i;
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+') {
      std::size_t used = 0;
      // The conversion reports how many characters it used, so signs, decimals and exponents are
      // consumed as one: "-2.E-1" gives -0.2 and not also a 1.
      out.push_back(std::stod(args.substr(i), &used));
      i += used;
    } else {
      ++i;
    }
  }
  return out;
}

// Collects the ids in the order written, which the callers rely on. The conversion stops at the
// first character that is no digit, so "#7, #9, .T." gives 7 and 9.
std::vector<long> refs_in(const std::string& args) {
  std::vector<long> out;
  for (std::size_t i = args.find('#'); i != std::string::npos; i = args.find('#', i + 1))
    out.push_back(std::stol(args.substr(i + 1)));
  return out;
}

using Vec = std::array<double, 3>;

// Bounding box of a single-part STEP export in millimetres, from its B-rep edges: the vertices
// and the extreme points of circular edges (straight and spline edges of these parts stay
// within their vertices and arcs). A point cloud of the file would also hold placement origins.
Box step_edge_box(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  // Lengths are taken as millimetres unless the file names the inch. The factor is applied in one
  // place, when a point enters the box, so all the geometry before that stays in the file's own
  // unit.
  const double scale = s.find("'INCH'") != std::string::npos ? 25.4 : 1.0;
  const auto records = step_records(s);
  // A missing record or a point with fewer than three coordinates throws here and so fails the
  // test, instead of giving a wrong box.
  auto vec = [&](long id) {
    const auto n = numbers_in(records.at(id).args);
    return Vec{n.at(0), n.at(1), n.at(2)};
  };
  // A vertex record holds no coordinates itself; its first reference leads to the point.
  auto vertex = [&](long id) { return vec(refs_in(records.at(id).args).at(0)); };
  // Starts inside out, so the first point added sets both the lower and the upper ends.
  Box box{INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
  auto add = [&](const Vec& p) {
    for (int a = 0; a < 3; ++a) {
      box[a] = std::min(box[a], p[a] * scale);
      box[a + 3] = std::max(box[a + 3], p[a] * scale);
    }
  };
  auto dot = [](const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  auto unit = [&](Vec v) {
    const double n = std::sqrt(dot(v, v));
    return Vec{v[0] / n, v[1] / n, v[2] / n};
  };
  for (const auto& [id, record] : records) {
    if (record.type == "VERTEX_POINT") add(vertex(id));
    if (record.type != "EDGE_CURVE") continue;
    // The references of an edge are its start vertex, its end vertex and its curve, in that order.
    const auto refs = refs_in(record.args);
    const auto curve = records.find(refs.at(2));
    if (curve == records.end() || curve->second.type != "CIRCLE") continue;
    // The radius is the last argument of a circle. Its first reference is the placement, which in
    // turn refers to the centre, the axis and a reference direction.
    const double radius = numbers_in(curve->second.args).back();
    const auto axis = refs_in(records.at(refs_in(curve->second.args).at(0)).args);
    const Vec centre = vec(axis.at(0));
    const Vec z = unit(vec(axis.at(1)));
    Vec x = vec(axis.at(2));
    // The reference direction need not be square to the axis, so its part along z is taken out
    // before it is scaled to length one. With y as the cross product of z and x, angles grow
    // counter-clockwise about the axis.
    const double along = dot(x, z);
    x = unit({x[0] - along * z[0], x[1] - along * z[1], x[2] - along * z[2]});
    const Vec y{z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
    auto angle = [&](const Vec& p) {
      const Vec q{p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
      return std::atan2(dot(q, y), dot(q, x));
    };
    double from = angle(vertex(refs[0])), to = angle(vertex(refs[1]));
    // The flag .F. says that the edge runs against its curve. Swapping the ends lets the code
    // below treat the arc as going counter-clockwise from the first to the second.
    if (record.args.find(".F.") != std::string::npos) std::swap(from, to);
    const double turn = 2 * M_PI;
    // Equal ends mean a full circle, which the difference of angles would report as 0. Otherwise
    // the double remainder brings the difference into 0 to one turn: from 5.5 to 0.5 gives -5, and
    // so about 1.28.
    const double span = refs[0] == refs[1] ? turn : std::fmod(std::fmod(to - from, turn) + turn, turn);
    for (int a = 0; a < 3; ++a) {
      // Along axis a the circle runs as centre + radius * (x[a] * cos t + y[a] * sin t), which is
      // a single cosine of height radius * reach that peaks at phi. Its largest value is therefore
      // at phi and its smallest half a turn later.
      const double reach = std::hypot(x[a], y[a]);
      const double phi = std::atan2(y[a], x[a]);
      for (const auto& [theta, sign] : {std::pair{phi, 1.0}, std::pair{phi + M_PI, -1.0}}) {
        // Measures the angle from the start of the arc in the same 0 to one turn range as the
        // span, and drops extremes the arc does not reach. The small allowance keeps one that
        // falls on the arc's end in spite of rounding.
        if (std::fmod(std::fmod(theta - from, turn) + turn, turn) > span + 1e-12) continue;
        Vec extreme = centre;
        extreme[a] += sign * radius * reach;
        add(extreme);
      }
    }
  }
  return box;
}

// Merges the boxes of all entries; the first three numbers are the lower corner and the last three
// the upper. With no entries the box stays inside out.
Box union_of(const DisplayBounds& bounds) {
  Box box{INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
  for (const auto& [key, b] : bounds)
    for (int a = 0; a < 3; ++a) {
      box[a] = std::min(box[a], b[a]);
      box[a + 3] = std::max(box[a + 3], b[a + 3]);
    }
  return box;
}

class RealFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kSolidWorks)) GTEST_SKIP() << "no sample files at " << kSolidWorks << "; skipped";
  }
};

// Two tubes hold a face block whose arrays after the normals take another form (doubles of a
// surface record); a malformed block gives the whole file no stored display.
const char* const kVariantBlockParts[] = {"02_01_02-tube_40-DN15", "02_03_00-tube_100-DN15"};

// Checks what must hold for a sound bundle of each part file that is not OLE, since there are no
// stored reference values for them. The two parts listed above must give no display, but still no
// error.
TEST_F(RealFiles, EverySectionedPartYieldsAPlausibleBundle) {
  int sectioned = 0;
  for (const auto& path : files_with_extension(".sldprt")) {
    if (is_ole(path)) continue;
    SCOPED_TRACE(path.string());
    ++sectioned;
    auto result = read_saved_display(path, no_assembly_services());
    ASSERT_TRUE(result);
    // The stem is a path, so the names are compared as paths by their text and not as pointers.
    if (std::find(std::begin(kVariantBlockParts), std::end(kVariantBlockParts), path.stem()) !=
        std::end(kVariantBlockParts)) {
      EXPECT_FALSE(*result);
      continue;
    }
    ASSERT_TRUE(*result);
    DisplayBundle& bundle = **result;
    EXPECT_EQ(bundle.nodes[0]["name"], path.stem().string());
    ASSERT_FALSE(bundle.meshes.empty());
    for (const auto& mesh : bundle.meshes) {
      EXPECT_GT(mesh["indices"].get<std::uint64_t>(), 0u);
      // The triangles listed per face must add up to the whole index array; otherwise picking a
      // face would mark the wrong triangles.
      std::uint64_t triangles = 0;
      for (const auto& f : mesh["faces"]) triangles += f.get<std::uint64_t>();
      EXPECT_EQ(triangles * 3, mesh["indices"].get<std::uint64_t>());
    }
    // Bounds and colours are read while the bundle is whole. Encoding comes last because the
    // bundle is moved into it.
    const auto bounds = display_bounds(bundle);
    ASSERT_TRUE(bounds);
    const Box box = union_of(*bounds);
    const double size = std::max({box[3] - box[0], box[4] - box[1], box[5] - box[2]});
    EXPECT_GT(size, 0.1);     // millimetres: no part here is smaller
    EXPECT_LT(size, 5000.0);  // nor larger than a few metres
    EXPECT_FALSE(display_face_colors(bundle).empty());
    auto encoded = encode_bundle(std::move(bundle));
    ASSERT_TRUE(encoded);
    // The mesh data follows the header directly, so a length divisible by 4 keeps its floats and
    // 32-bit indices on four-byte boundaries.
    EXPECT_EQ(encoded->header.size() % 4, 0u);
  }
  // Guards against passing without having looked at anything, for instance when the folder is
  // there but holds few files.
  EXPECT_GT(sectioned, 20) << "expected the SolidWorks 2016 and 2022 parts";
}

// Compares two independent sources of the same shape: the triangles stored in the part and the
// edges of its STEP export.
TEST_F(RealFiles, BoundsAgreeWithTheStepExport) {
  const std::pair<const char*, const char*> pairs[] = {
      {"sw2016_wecycler/02_01_04-worm_gear.SLDPRT", "02_01_04-worm_gear.step"},
      {"sw2022_pixie/PIXIE_CustomWindow.SLDPRT", "PIXIE_CustomWindow.STEP"},
      {"sw2022_pixie/PIXIE_OpticalCap.SLDPRT", "PIXIE_OpticalCap.STEP"},
      {"sw2022_pixie/PIXIE_OpticalStack.SLDPRT", "PIXIE_OpticalStack.STEP"},
      {"sw2022_pixie/PIXIE_RetainingCap.SLDPRT", "PIXIE_RetainingCap.STEP"},
  };
  for (const auto& [part, step] : pairs) {
    SCOPED_TRACE(part);
    auto result = read_saved_display(kSolidWorks / part, no_assembly_services());
    ASSERT_TRUE(result && *result);
    const Box display = union_of(*display_bounds(**result));
    const Box expected = step_edge_box(kStep / step);
    const double size = std::max({expected[3] - expected[0], expected[4] - expected[1], expected[5] - expected[2]});
    // The stored triangles cut across curves, so the boxes cannot agree exactly. The allowance is
    // one percent of the longest side: 0.5 mm for a part of 50 mm.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(display[i], expected[i], 0.01 * size) << "coordinate " << i;
  }
}

// The sectioned assemblies, which need their part files, are tested with the SolidWorks import.
TEST_F(RealFiles, OlePartsAndAssembliesHaveNoStoredDisplay) {
  int ole = 0;
  for (const auto& extension : {".sldprt", ".sldasm"})
    for (const auto& path : files_with_extension(extension)) {
      if (!is_ole(path)) continue;
      SCOPED_TRACE(path.string());
      ++ole;
      auto result = read_saved_display(path, no_assembly_services());
      ASSERT_TRUE(result);
      EXPECT_FALSE(*result);
    }
  // As above, a minimum count keeps the loop from passing on an empty set.
  EXPECT_GT(ole, 20);
}

// Feeds cut, blank and random versions of a real part to the reader. Damage may cost the display
// but must not surface as an error, because the file itself can still be read.
TEST_F(RealFiles, DamagedCopiesGiveNoDisplayWithoutHarm) {
  const fs::path part = kSolidWorks / "sw2022_pixie/PIXIE_OpticalCap.SLDPRT";
  std::ifstream in(part, std::ios::binary);
  const std::vector<std::uint8_t> whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(whole.size(), 1000u);
  // The process id in the name keeps test runs that go on at the same time from overwriting each
  // other's copy.
  const fs::path dir = fs::temp_directory_path() / ("tessora-damaged-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Each call replaces the same file, so a copy must be read before the next is written. The
  // stream is a temporary that closes at the end of its statement, which puts the bytes on disk
  // before the path is returned.
  auto write = [&](const std::vector<std::uint8_t>& bytes) {
    const auto path = dir / "copy.SLDPRT";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  };
  // Cut anywhere: a display or none, never an error.
  for (std::size_t cut = 1; cut < 16; ++cut) {
    // Keeps the first 1/16 to 15/16 of the file, so the cuts fall into quite different places.
    const std::vector<std::uint8_t> head(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * cut / 16));
    SCOPED_TRACE(head.size());
    EXPECT_TRUE(read_saved_display(write(head), no_assembly_services()));
  }
  std::vector<std::uint8_t> noise(whole.size());
  // A fixed start makes the noise the same in each run, so a failure can be repeated. The top byte
  // is used because the low bits of such a generator repeat after short periods.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (auto& b : noise) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    b = static_cast<std::uint8_t>(state >> 56);
  }
  // Both have the length of the real part but none of its structure, so here the display must be
  // absent, not merely free of errors.
  for (const auto& bytes : {std::vector<std::uint8_t>(whole.size(), 0), noise}) {
    auto result = read_saved_display(write(bytes), no_assembly_services());
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tessora::saved_display
