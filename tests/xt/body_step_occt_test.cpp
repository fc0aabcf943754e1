// What Open CASCADE reads from the translator's STEP: the fixture bodies (counts, validity,
// volume against the analytic one, colours), every translated body of the shared SolidWorks
// parts and the STEP documents saved from them, and parts against SolidWorks' own exports of
// them (volume and bounding box).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <numbers>
#include <set>
#include <sstream>

#include "band_fixtures.hpp"
#include "blend_fixtures.hpp"
#include "body_fixtures.hpp"
#include "seam_fixtures.hpp"
#include "occt_step.hpp"
#include "off_edge_fixtures.hpp"
#include "real_blocks.hpp"
#include "thread_fixtures.hpp"
#include "vertex_fixtures.hpp"
#include "xt/body_step.hpp"
#include "xt/edge_bends.hpp"
#include "geometry/surface_projection.hpp"
#include "xt/edge_writer.hpp"
#include "xt/face_writer.hpp"
#include "xt/edge_checks.hpp"
#include "xt/loop_seams.hpp"
#include "xt/step_soundness.hpp"
#include "xt/reader.hpp"
#include "saved_display/assembly.hpp"
#include "saved_display/part_display.hpp"
#include "solidworks/block_conversion.hpp"
#include "solidworks/part_export.hpp"
#include "solidworks/revolution_tori.hpp"
#include "solidworks/services.hpp"

namespace tessora::xt {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// A whole AP214 file around one body's entities: the representation gets a context with units
// and uncertainty, a product points at it, and the styled items are presented. A test stand-in
// for the STEP file writer, which needs no more of a body than its text.
std::string part_file(const BodyStep& step) {
  const std::string data = step.text.substr(step.text.find("DATA;\n") + 6);
  std::string entities = data.substr(0, data.rfind("ENDSEC;"));
  std::size_t count = 0, representation = 0, unit = 0, uncertainty = 0;
  std::vector<std::size_t> styled;
  std::istringstream in(entities);
  for (std::string line; std::getline(in, line);) {
    ++count;
    if (line.find("SHAPE_REPRESENTATION(") != std::string::npos) representation = count;
    if (line.find("=(LENGTH_UNIT()") != std::string::npos) unit = count;
    if (line.find("=UNCERTAINTY_MEASURE_WITH_UNIT(") != std::string::npos) uncertainty = count;
    if (line.find("=STYLED_ITEM(") != std::string::npos) styled.push_back(count);
  }
  std::size_t next = count;
  std::string extra;
  const auto add = [&](const std::string& entity) {
    extra += "#" + std::to_string(++next) + "=" + entity + ";\n";
    return "#" + std::to_string(next);
  };
  if (!unit) unit = std::stoul(add("(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.))").substr(1));
  if (!uncertainty) {
    uncertainty = std::stoul(add("UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-5),#" + std::to_string(unit) +
                                 ",'distance_accuracy_value','')").substr(1));
  }
  const auto angle = add("(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.))");
  const auto solid_angle = add("(NAMED_UNIT(*)SI_UNIT($,.STERADIAN.)SOLID_ANGLE_UNIT())");
  const auto context = add("(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#" +
                           std::to_string(uncertainty) + "))GLOBAL_UNIT_ASSIGNED_CONTEXT((#" + std::to_string(unit) +
                           "," + angle + "," + solid_angle + "))REPRESENTATION_CONTEXT('',''))");
  const auto application = add("APPLICATION_CONTEXT('automotive design')");
  add("APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000," + application + ")");
  const auto product_context = add("PRODUCT_CONTEXT(''," + application + ",'mechanical')");
  const auto product = add("PRODUCT('body','body','',(" + product_context + "))");
  const auto formation = add("PRODUCT_DEFINITION_FORMATION('',''," + product + ")");
  const auto definition_context = add("PRODUCT_DEFINITION_CONTEXT('part definition'," + application + ",'design')");
  const auto definition = add("PRODUCT_DEFINITION('design',''," + formation + "," + definition_context + ")");
  const auto shape = add("PRODUCT_DEFINITION_SHAPE('',''," + definition + ")");
  add("SHAPE_DEFINITION_REPRESENTATION(" + shape + ",#" + std::to_string(representation) + ")");
  if (!styled.empty()) {
    std::string items;
    for (std::size_t s : styled) items += (items.empty() ? "#" : ",#") + std::to_string(s);
    add("MECHANICAL_DESIGN_GEOMETRIC_PRESENTATION_REPRESENTATION('',(" + items + ")," + context + ")");
  }
  // The representation's context.
  const std::string rep_head = "#" + std::to_string(representation) + "=";
  const std::size_t at = entities.find(rep_head);
  const std::size_t end = entities.find(",$);\n", at);
  entities.replace(end, 5, "," + context + ");\n");
  return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','');\n"
         "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\nENDSEC;\nDATA;\n" +
         entities + extra + "ENDSEC;\nEND-ISO-10303-21;\n";
}

std::string read_text(const fs::path& path) {
  const auto bytes = read_whole_file(path);
  return std::string(bytes.begin(), bytes.end());
}

occt_step::Readback read_back(const BodyStep& step) { return occt_step::read_step(part_file(step)); }

void expect_clean(const occt_step::Readback& back, const std::string& what) {
  EXPECT_TRUE(back.loaded) << what << ": " << back.failure;
  EXPECT_EQ(back.load_fails, 0) << what;
  EXPECT_EQ(back.transfer_fails, 0) << what;
  EXPECT_TRUE(back.valid) << what << ": " << back.failure;
  EXPECT_TRUE(back.measured) << what << ": " << back.failure;
}

double relative(double got, double want) { return std::fabs(got - want) / std::fabs(want); }

// A fixture body written as transmit data, read and translated.
Result<BodyStep> fixture_step(const FixtureBody& fixture) {
  auto file = parse_transmit_file(write_transmit(fixture.nodes.spec()));
  if (!file) return std::move(file).error();
  return body_to_step(*file, *node_by_index(*file, fixture.body), fixture.body);
}

// A fixture body translated and read back: clean, with its counts, volume and area.
void expect_reads_back(const FixtureBody& fixture) {
  auto step = fixture_step(fixture);
  ASSERT_TRUE(step.ok()) << fixture.name << ": " << step.error().message();
  const auto back = read_back(*step);
  expect_clean(back, fixture.name);
  EXPECT_EQ(back.solids, fixture.solids) << fixture.name;
  EXPECT_EQ(back.faces, fixture.faces) << fixture.name;
  if (fixture.edges > 0) {
    EXPECT_EQ(back.edges, fixture.edges) << fixture.name;
  }
  if (fixture.volume > 0) {
    EXPECT_LE(relative(back.volume, fixture.volume), fixture.volume_tolerance) << fixture.name << " " << back.volume;
  }
  if (fixture.area > 0) {
    EXPECT_LE(relative(back.area, fixture.area), fixture.area_tolerance) << fixture.name << " " << back.area;
  }
  if (fixture.max_tolerance > 0) {
    EXPECT_LE(back.max_tolerance, fixture.max_tolerance) << fixture.name;
  }
}

// How many faces the translator wrote.
int written_faces(const BodyStep& step) {
  int count = 0;
  for (std::size_t at = step.text.find("ADVANCED_FACE("); at != std::string::npos; at = step.text.find("ADVANCED_FACE(", at + 1)) {
    ++count;
  }
  return count;
}

// A solid read back by Open CASCADE: one valid solid whose volume, by the integral over its faces
// and by its triangulation, agrees with the fixture's (within `volume_tolerance`, relative). A face
// that runs past its surface's domain sets the integral apart. The readings, for further checks.
occt_step::VolumeReadings expect_solid_volume_read_right(const FixtureBody& fixture, const BodyStep& step,
                                                         double volume_tolerance) {
  const auto back = occt_step::volume_readings(part_file(step));
  EXPECT_TRUE(back.loaded) << fixture.name << ": " << back.failure;
  EXPECT_EQ(back.solids, 1) << fixture.name;
  EXPECT_TRUE(back.valid) << fixture.name;
  EXPECT_EQ(back.unmeshed_faces, 0) << fixture.name;
  EXPECT_LE(relative(back.integral, back.meshed), 5e-3) << fixture.name << ": integral " << back.integral << ", mesh "
                                                        << back.meshed;
  EXPECT_LE(relative(back.integral, fixture.volume), volume_tolerance)
      << fixture.name << ": integral " << back.integral << " against " << fixture.volume;
  return back;
}

// Every edge read back with its bends resolved by the reader's Gauss rule along it: its velocity
// changes between two neighbouring points of the rule by no more than the translator's bound
// (kBendPerReaderStep, as a share of its mean speed), with a tenth more for the two samplings.
void expect_bends_resolved(const std::string& name, const occt_step::VolumeReadings& back) {
  for (std::size_t i = 0; i < back.edge_bends.size(); ++i) {
    EXPECT_LE(back.edge_bends[i], 1.1 * kBendPerReaderStep) << name << ": edge " << i;
  }
}

// As expect_solid_volume_read_right, and read with every face it was written with, each face with
// the same area and share of the volume by the integral as by its triangles: neighbours' errors
// may cancel in the solid's volume, not per face (a face that the reader integrates with too few
// points along a long wavy edge or across hundreds of spans), and every edge's bends resolved. The
// readings, for further checks.
occt_step::VolumeReadings expect_volume_read_right(const FixtureBody& fixture, const BodyStep& step,
                                                   double volume_tolerance) {
  const auto back = expect_solid_volume_read_right(fixture, step, volume_tolerance);
  EXPECT_EQ(back.faces, written_faces(step)) << fixture.name;
  double area = 0;
  for (const auto& face : back.face_readings) area += face.area_meshed;
  for (std::size_t i = 0; i < back.face_readings.size(); ++i) {
    const auto& face = back.face_readings[i];
    EXPECT_LE(std::fabs(face.area_integral - face.area_meshed), 5e-3 * face.area_meshed + 1e-6 * area)
        << fixture.name << ": face " << i << " area " << face.area_integral << " by integral, " << face.area_meshed
        << " by mesh";
    EXPECT_LE(std::fabs(face.volume_integral - face.volume_meshed), 5e-3 * std::fabs(back.meshed))
        << fixture.name << ": face " << i << " volume share " << face.volume_integral << " by integral, "
        << face.volume_meshed << " by mesh";
  }
  expect_bends_resolved(fixture.name, back);
  return back;
}

occt_step::VolumeReadings expect_volume_read_right(const FixtureBody& fixture, double volume_tolerance = 1e-3) {
  auto step = fixture_step(fixture);
  EXPECT_TRUE(step.ok()) << fixture.name << ": " << step.error().message();
  if (!step.ok()) return {};
  return expect_volume_read_right(fixture, *step, volume_tolerance);
}

// Where a face is written on a B-spline surface closed in one direction, the vertex of each of its
// rims (its loops of one edge, as written) lies on the surface's seam as written, the line at the
// start of its closed direction: a reader puts its own seam there, through the rims' vertices.
// Measured along the surface, from the vertex's foot to the seam's point of the same other
// parameter: a rim fitted apart from a lofted surface may stand off it within its tolerance.
void expect_rims_on_written_seams(const FixtureBody& fixture) {
  auto file = parse_transmit_file(write_transmit(fixture.nodes.spec()));
  ASSERT_TRUE(file.ok()) << fixture.name;
  BodyWriter writer(*file, std::nullopt);
  std::vector<EdgeCheck> faces;
  writer.edge_checks = &faces;
  for (const Node& face : file->nodes) {
    if (face.type_name() == "FACE") ASSERT_TRUE(write_face(writer, face).ok()) << fixture.name;
  }
  for (const EdgeCheck& face : faces) {
    const auto* net = std::get_if<Surface::Nurbs>(&writer.surface_geometry.at(face.surface).form);
    if (!net) continue;
    const auto closed = net->closed_flags();
    ASSERT_TRUE(closed.ok()) << fixture.name;
    if (!closed->first && !closed->second) continue;
    for (const auto& loop : face.loops) {
      if (loop.size() != 1) continue;
      const Vec3 vertex = writer.written_edges.at(loop[0].edge_curve).ends.first;
      const auto foot = geometry::project_point_to_surface(*net, vertex);
      ASSERT_TRUE(foot.ok()) << fixture.name;
      const auto seam = closed->first ? net->point_at(net->u_domain()->first, foot->v)
                                      : net->point_at(foot->u, net->v_domain()->first);
      EXPECT_LE((*seam - foot->point).length(), 1e-7) << fixture.name << ": face " << face.face_key << ", rim vertex "
                                                      << vertex.debug_text();
    }
  }
}

TEST(BodyStepOcct, FixtureBodies) {
  for (auto& fixture : fixture_bodies()) expect_reads_back(fixture);
}

TEST(BodyStepOcct, EdgeTurningACornerAcrossARidge) { expect_reads_back(spun_ridge_disc()); }

TEST(BodyStepOcct, EdgesBrokenWhereTheyCrossAnOffsetsTripledKnot) { expect_reads_back(offset_crease_sheet()); }

// Where the offset's base turns a corner of 9.6° within a knot run 1.1e-10 wide, the edges across
// it follow the offset round the corner, an arc of its radius, on either side of the base. On the
// inner side the arc runs back 0.17 mm against the edge, and the edge is cut at both its ends (a
// reader's rule across them would take the arc's reversed velocity for a stretch of the edge):
// there, on the base's crease, Open CASCADE grants the cut's vertices 0.013 mm.
TEST(BodyStepOcct, EdgesRoundTheCornerOfAnOffsetsBase) {
  for (const double distance : {-1.0, 1.0}) {
    FixtureBody sheet = offset_corner_sheet(distance);
    if (distance < 0) sheet.max_tolerance = 0.02;
    expect_reads_back(sheet);
  }
}

// An offset of a rational net whose weights kink where its two cubic half ellipses meet, written
// on the net made smooth there, its rims' vertices on the net's seam or off it (where the seam
// is written as an edge): a valid solid of the offset prism's volume (by the plain integrals; the
// adaptive ones come out 12 % short on this face).
TEST(BodyStepOcct, OffsetOfANetWhoseWeightsKink) {
  for (const double rim_start : {0.0, 0.25}) {
    const FixtureBody prism = offset_half_ellipse_prism(rim_start);
    auto step = fixture_step(prism);
    ASSERT_TRUE(step.ok()) << prism.name << ": " << step.error().message();
    const auto back = occt_step::read_step(part_file(*step), occt_step::Integrals::rough);
    expect_clean(back, prism.name);
    EXPECT_EQ(back.solids, 1) << prism.name;
    EXPECT_LE(relative(back.volume, offset_half_ellipse_prism_volume()), 2e-3) << prism.name << " " << back.volume;
  }
}

// Two coincident edges that bound a face of no area on one side and a slit in the top on the
// other are left out with that face: Open CASCADE took the slit for a loop crossing the top's
// outer loop (imbricated wires).
TEST(BodyStepOcct, SlitAndFaceWithoutAreaLeftOut) {
  const FixtureBody block = slit_block();
  expect_reads_back(block);
  auto step = fixture_step(block);
  ASSERT_TRUE(step.ok());
  EXPECT_EQ(step->faces.size(), 6u);
}

// The two halves of one rim lie on one curve but not on one another: the faces on both sides of
// them are written, each with its loop. Taken for a slit, the half-sphere went with the hole it
// stands on, and the half-sphere alone had nothing left.
TEST(BodyStepOcct, HalvesOfOneRimAreNoSlit) {
  for (const auto& fixture : half_circle_rims()) {
    expect_reads_back(fixture);
    auto step = fixture_step(fixture);
    if (!step.ok()) continue;  // reported above
    EXPECT_EQ(step->faces.size(), static_cast<std::size_t>(fixture.faces)) << fixture.name;
  }
}

// Closed charts refined into long fits (33 and 60 segments: 528 and 960 spans), one case each.
// Open CASCADE's reading of the long fitted edge takes seconds (60 segments: about 4 s on a busy
// machine, 200 segments: 16 s), so longer charts are translated without it
// (BodyStep.LongClosedChartsTranslate).
class LongClosedChart : public ::testing::TestWithParam<int> {};

TEST_P(LongClosedChart, ReadsBackValid) { expect_reads_back(oblique_cut_closed_chart(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Segments, LongClosedChart, ::testing::Values(33, 60));

// A hole's whole circle (or ellipse) touching the outer loop at its one vertex, which lies at
// various angles of the curve's own parameter (on and off the ellipse's axes), for both senses
// of the curve's normal. Both curves are written to start at their vertex: Open CASCADE lost
// most of an ellipse that started elsewhere (at 1.2 or 3π/2), and split others into 8 or 10
// edges.
TEST(BodyStepOcct, HoleTouchingTheOuterLoopAtItsVertex) {
  for (const bool ellipse : {false, true}) {
    for (const bool normal_up : {true, false}) {
      for (const double angle : {0.3, 1.05, 1.2, std::numbers::pi / 2, 2.5, std::numbers::pi, 4.6,
                                 3 * std::numbers::pi / 2, 5.9}) {
        FixtureBody fixture = sheet_with_touching_hole(ellipse, angle, normal_up);
        expect_reads_back(fixture);
      }
    }
  }
}

// A cylindrical band with a window, the window on the cylinder's seam (which the translator
// turns away from it) or off it, the band's vertices beside the window, on its side or across.
// A rod, or a tube's bore, whose side carries a thread-like band of half a turn to a hundred
// turns, on a cylinder or a cone, its faces cut per turn where they wind past one: Open CASCADE
// reads one valid solid, its default volume integral agrees with the volume its mesh encloses, and
// both with the solid's.
TEST(BodyStepOcct, ThreadBandsReadAsTheirMesh) {
  const ThreadBand rows[] = {{0.5}, {1.5}, {20}, {100}, {0.5, true}, {1.5, true}, {20, true}, {100, true}, {20, false, true},
                               {20, false, false, true}, {100, true, false, true}};
  for (const ThreadBand& row : rows) expect_volume_read_right(thread_band_rod(row), 0.005);
}

// Thread and coil bands on B-spline surfaces ruled between helices (degree 1 across, rational arcs
// of degree 2 along, six a turn), of 20 to 100 turns: a rod's crest band and a tube's bore band
// beside the rest of their cylinder, and square-cut coils that stand alone (right- and left-handed,
// ending mid-turn, on a skew axis), whose axis is only in their surfaces. Faces that wind so are
// cut per turn: Open CASCADE's default integral agrees with the mesh per face and with the solid's
// volume. How long the mesh took is printed, not judged.
TEST(BodyStepOcct, HelicalBandsOnBsplineSurfacesReadAsTheirMesh) {
  std::vector<FixtureBody> rows;
  for (const double turns : {20.0, 100.0}) {
    for (const bool inner : {false, true}) rows.push_back(thread_band_rod({turns, inner, false, false, true}));
  }
  rows.push_back(thread_band_rod({20, false, false, true, true}));
  // Open CASCADE's reading of a 100-turn coil (four faces of 600 spans each, read per turn) takes
  // about a minute, mostly in finding its edges on those surfaces: the coils stop at 37.5 turns.
  const HelicalCoil coils[] = {{20}, {20, true}, {20 + 1 / 3.0, false, 0.9}, {37.5, true, 2.5, true}, {20, false, 0, false, true}};
  for (const HelicalCoil& coil : coils) rows.push_back(helical_coil(coil));
  for (const FixtureBody& row : rows) {
    const auto start = std::chrono::steady_clock::now();
    const auto back = expect_volume_read_right(row);
    std::printf("%s: integral %.4f, mesh %.4f (exact %.4f), %d faces, meshed in %.2f s of %.2f s\n", row.name.c_str(),
                back.integral, back.meshed, row.volume, back.faces, back.mesh_seconds,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

TEST(BodyStepOcct, BandWithAWindow) {
  for (const double window : {0.0, 1.0, std::numbers::pi}) {
    for (const double vertex : {0.0, 0.1, 0.3, -0.3, 2.0}) expect_reads_back(band_with_window(window + vertex, window));
  }
}

// Faces on closed surfaces bounded by loops round a closed direction or across a seam: Open
// CASCADE closes each loop in the surface's parameters and finds the sheet's area.
TEST(BodyStepOcct, LoopsOnClosedSurfaces) {
  for (const auto& fixture : closed_surface_loop_faces()) expect_reads_back(fixture);
}

// Faces with no outer loop on a torus and on a sphere with one hole or two, a disc inside a closed B-spline whose vertex
// sits late in its range or at its end, and two-edge slivers, one thinner than its tolerance:
// Open CASCADE reads each back valid with its area.
TEST(BodyStepOcct, FacesWhoseTurnIsHardToRead) {
  for (const auto& fixture : loop_guard_faces()) expect_reads_back(fixture);
}

// Faces whose edges touch their surface's boundary, written with the edges' curves on them: Open
// CASCADE reads each back valid with its area and no widened tolerance. Its own curve of the edge
// that runs past the top strayed past the surface and made the face 7e-5 of itself too large.
// A rim along the iso-line of a surface closed in u, split by three vertices with one edge
// through the seam: each edge is written as the piece of the closed rim between its own two
// vertices, whichever way its curve runs and wherever that curve starts, not as a piece that ends
// at the seam.
TEST(BodyStepOcct, EdgesCutFromAClosedRimBetweenTheirVertices) {
  for (const auto& fixture : split_closed_boundaries()) expect_reads_back(fixture);
}

// A half tube whose top edge runs half a turn between its vertices along an SP-curve given
// whole, its 2D curve once round the closed surface: the edge is written as its own half, through
// the middle of the edge, and the round face's loop, followed along it, does not go round the
// surface. Written whole, one vertex stood at both ends of the curve, the loop was traced along
// the other half, and readers took whichever half they found: a solid of half the volume or inside
// out.
TEST(BodyStepOcct, EdgeAlongAWholeSpCurveRoundItsSurface) {
  using Start = HalfTubeRim::CurveStart;
  for (const bool offset : {false, true}) {
    for (const bool seam_inside : {false, true}) {
      for (const bool reversed : {false, true}) {
        for (const bool stored_periodic : {false, true}) {
          for (const Start start : {Start::EdgeStart, Start::EdgeEnd, Start::Seam}) {
            const HalfTubeFixture fixture = half_tube_rim({offset, seam_inside, reversed, stored_periodic, start});
            const std::string& name = fixture.body.name;
            auto file = parse_transmit_file(write_transmit(fixture.body.nodes.spec()));
            ASSERT_TRUE(file.ok()) << name;

            BodyWriter writer(*file, std::nullopt);
            auto number = write_edge(writer, fixture.rim_edge);
            ASSERT_TRUE(number.ok()) << name << ": " << number.error().message();
            const WrittenEdge& written = writer.written_edges.at(*number);
            const Curve& curve = writer.curve_geometry.at(written.curve);
            const PointPair along = written.same_sense ? written.ends : PointPair{written.ends.second, written.ends.first};
            const auto domain = curve.domain();
            ASSERT_TRUE(domain) << name;
            const auto first = curve.point_at(domain->first), last = curve.point_at(domain->second);
            ASSERT_TRUE(first && last) << name;
            EXPECT_LT(std::fmax((*first - along.first).length(), (*last - along.second).length()), 1e-9)
                << name << ": the written curve runs beyond its edge";
            const auto stretch = edge_stretch(curve, along);
            ASSERT_TRUE(stretch) << name;
            double nearest = HUGE_VAL;
            for (int i = 0; i <= 64; ++i) {
              const auto p = stretch->point(curve, stretch->t0 + (stretch->t1 - stretch->t0) * i / 64);
              if (p) nearest = std::fmin(nearest, (*p - fixture.rim_middle).length());
            }
            EXPECT_LT(nearest, 0.1) << name << ": the written edge misses its middle";

            auto loops = face_loops(*file, *node_by_index(*file, fixture.round_face));
            ASSERT_TRUE(loops.ok() && loops->size() == 1) << name;
            const auto turn = loop_stretch(loop_points(*file, loops->front(), /*traced=*/true), 2 * std::numbers::pi,
                                           [](const Vec3& p) -> std::optional<double> { return std::atan2(p.y, p.x); });
            ASSERT_TRUE(turn) << name;
            EXPECT_LT(std::fabs(turn->turned), 1) << name << ": the loop measures as going round";

            auto step = fixture_step(fixture.body);
            ASSERT_TRUE(step.ok()) << name << ": " << step.error().message();
            const auto readings = occt_step::volume_readings(part_file(*step));
            EXPECT_TRUE(readings.valid) << name << ": " << readings.failure;
            EXPECT_EQ(readings.solids, 1) << name;
            EXPECT_LE(relative(readings.integral, fixture.body.volume), 5e-3) << name << " " << readings.integral;
            EXPECT_LE(relative(readings.meshed, fixture.body.volume), 5e-3) << name << " " << readings.meshed;
          }
        }
      }
    }
  }
}

TEST(BodyStepOcct, LoopsTouchingTheSurfaceBoundary) {
  for (const auto& fixture : boundary_loop_faces()) {
    expect_reads_back(fixture);
    auto step = fixture_step(fixture);
    ASSERT_TRUE(step.ok());
    EXPECT_NE(step->text.find("SURFACE_CURVE("), std::string::npos) << fixture.name;
  }
}

// Faces written with their own seam, an apple torus's apex as the pole of its B-spline surface,
// and a loop through one vertex twice: Open CASCADE reads each back valid, with its area or
// volume.
TEST(BodyStepOcct, SeamsPolesAndPinchedLoops) {
  for (const auto& fixture : seam_and_pole_faces()) expect_reads_back(fixture);
}

// Solids whose side, a cylinder or a cone, has its seam away from the surface's reference
// direction, written by the translator into a stepped band or the side's own: Open CASCADE's
// default volume integral and the volume its triangulation encloses agree. Measured from the
// reference direction, its mesher lost half of such a stepped cone and left the steep cones' sides
// without triangles.
TEST(BodyStepOcct, SeamsAwayFromTheReferenceDirection) {
  struct Row {
    bool stepped;
    double slope, a0, a1, vertex;
  };
  const Row rows[] = {
      {true, 0, 1.5, 4, 5},      {true, 0.5, 1.5, 4, 5},  {true, 1.5, 1.5, 4, 5}, {true, 0.5, 3, 5.5, -1.22},
      {true, 1.5, 3, 5.5, -1.22}, {false, 0, 0, 0, 0.5},   {false, 1.7, 0, 0, 0.5}, {false, 3, 0, 0, 0.5},
  };
  for (const Row& r : rows) {
    const FixtureBody fixture = solid_with_seam_aside(r.stepped, r.slope, r.a0, r.a1, r.vertex);
    expect_reads_back(fixture);
    auto step = fixture_step(fixture);
    ASSERT_TRUE(step.ok()) << fixture.name;
    const auto readings = occt_step::volume_readings(part_file(*step));
    EXPECT_TRUE(readings.valid) << fixture.name;
    EXPECT_EQ(readings.unmeshed_faces, 0) << fixture.name;
    EXPECT_LE(relative(readings.meshed, readings.integral), 1e-2) << fixture.name << ": meshed " << readings.meshed
                                                                   << ", integral " << readings.integral;
  }
}

// Blend faces lofted through their sections: a valid solid of the analytic volume whose edges
// meet their faces, and every point of the written blend surfaces, as Open CASCADE evaluates
// them, on the true fillets.
TEST(BodyStepOcct, BlendFixtureBodies) {
  for (auto& fixture : blend_fixture_bodies()) {
    const FixtureBody& body = fixture.body;
    auto file = parse_transmit_file(write_transmit(body.nodes.spec()));
    ASSERT_TRUE(file.ok()) << body.name;
    auto step = body_to_step(*file, *node_by_index(*file, body.body), body.body);
    ASSERT_TRUE(step.ok()) << body.name << ": " << step.error().message();
    EXPECT_EQ(step->approximation_count, fixture.approximations) << body.name;
    // The loft of a band round a closed spine keeps its seam through the rings' vertices, in
    // whichever order its parameters are written.
    expect_rims_on_written_seams(body);
    const std::string text = part_file(*step);
    const auto back = occt_step::read_step(text);
    expect_clean(back, body.name);
    EXPECT_EQ(back.solids, 1) << body.name;
    EXPECT_EQ(back.faces, body.faces) << body.name;
    EXPECT_EQ(back.edges, body.edges) << body.name;
    EXPECT_LE(relative(back.volume, body.volume), 1e-5) << body.name << " " << back.volume << " vs " << body.volume;
    EXPECT_LE(back.max_tolerance, 0.001) << body.name;
    const auto points = occt_step::rational_face_points(text, 9);
    ASSERT_FALSE(points.empty()) << body.name << ": " << back.volume << " " << back.faces;
    double worst = 0;
    for (const auto& p : points) {
      double nearest = fixture.fillet.distance({p[0], p[1], p[2]});
      for (const TrueFillet& other : fixture.more_fillets) nearest = std::min(nearest, other.distance({p[0], p[1], p[2]}));
      worst = std::max(worst, nearest);
    }
    EXPECT_LE(worst, 0.001) << body.name;
    std::cout << "[ blend    ] " << body.name << ": volume " << back.volume << ", surface within " << worst
              << " mm, tolerances within " << back.max_tolerance << " mm\n";
  }
}

// The blend of a ball nearly as round as its trough, lofted patiently where its contact runs
// fast, with its edges on it: Open CASCADE needs no widened tolerance to close the face.
TEST(BodyStepOcct, TroughBlendSheet) {
  FixtureBody sheet = trough_blend_sheet().body;
  sheet.max_tolerance = 1e-4;
  // The contact with the trough, which speeds up some 300 times where the wall leads the ball
  // across the bottom, is written in three pieces for a reader's rule along it.
  sheet.edges += 2;
  expect_reads_back(sheet);
}

// Blends whose boundaries are charted coarsely, a blend resting on a blend and a cliff-edge blend
// on a plane: their edges are refined onto the blends' tubes and supports, and Open CASCADE grants
// no tolerance above 1e-5 mm to close the faces.
TEST(BodyStepOcct, CoarselyChartedBlendBoundaries) {
  expect_reads_back(blend_on_a_blend_sheet());
  expect_reads_back(cliff_edge_boundary_sheet());
}

// A fillet on a ball whose support is another node of the ball's sphere, bit for bit the same: its
// boundary with the ball's face, charted by its two ends, is refined onto the sphere under the
// spine as with the face's own node, not fitted through the chart's chord 0.41 mm inside the
// sphere, and Open CASCADE reads the sheet back with its area and no tolerance above 1e-5 mm.
// Its boundary naming a stretch of the blend with a short open spine, the face's blend on a closed
// spine: the edge is measured on the face's blend, and Open CASCADE, laying it on the lofted
// face, grants it no more than 1e-5 mm.
TEST(BodyStepOcct, BlendOnATwinOfItsSupport) {
  for (const SphereSupport support : {SphereSupport::same_node, SphereSupport::twin}) {
    for (const BoundBlend bound : {BoundBlend::face_blend, BoundBlend::stretch}) {
      expect_reads_back(ball_and_post_fillet_sheet(support, bound).body);
    }
  }
}

// A blend over three quarters of a turn of a closed spine whose parameter runs unevenly round
// it, its sides circles or intersections charted all round: its surface is lofted over the
// stretch its loop covers, and Open CASCADE reads the face back with the torus band's area.
TEST(BodyStepOcct, OpenBlendOnAClosedSpine) {
  for (const bool charted : {false, true}) expect_reads_back(open_blend_on_an_uneven_spine(charted));
}

// Blend bands all the way round a closed spine between two rims without vertices of their own,
// around the plateau of a dome of creased B-spline patches (where the ball's contact changes
// speed) and at the top of a cylinder. Their spines start where a rim's chart does or inside the
// band; their rims are charted densely, whose samples alone took the whole spine from its own
// start (the surface's seam through no vertex, a reader's own through one rim's vertex), or
// coarsely; the rims' charts start together, 1e-6 rad apart (the reader's seam then cut the other
// rim 1.3e-5 mm from its vertex) or far apart, or a rim has a vertex of its own. Each reads back
// as one valid solid of its volume with the faces and edges written and the one seam a reader adds
// to the band (it cuts no rim), and the written surface's seam passes, along the surface, within
// 1e-7 mm of a vertex of each rim: the vertices of rims without one are placed there.
TEST(BodyStepOcct, BandSeamsThroughTheirRimsVertices) {
  std::vector<FixtureBody> rows;
  for (const double spine_start : {0.0, 1.3}) {
    for (const bool coarse : {false, true}) {
      for (const double plateau_rim_start : {0.0, 1e-6}) {
        rows.push_back(plateau_band({true, coarse, spine_start, plateau_rim_start}));
      }
    }
  }
  rows.push_back(plateau_band({true, false, 1.3, 2.1}));
  rows.push_back(plateau_band({true, false, 1.3, 1e-6, true}));
  rows.push_back(plateau_band({true, true, 0, 2.1, true}));
  rows.push_back(plateau_band({false, false, 1.3, 1e-6}));
  rows.push_back(plateau_band({false, false, 1.3, 1e-6, false, true}));
  rows.push_back(plateau_band({false, true, 0, 2.1, true, true}));
  rows.push_back(rounded_cylinder_band(1.7, 64));
  rows.push_back(rounded_cylinder_band(0, 7));
  for (const FixtureBody& row : rows) {
    auto step = fixture_step(row);
    ASSERT_TRUE(step.ok()) << row.name << ": " << step.error().message();
    const auto back = expect_volume_read_right(row, *step, 1e-4);
    EXPECT_EQ(back.edges, row.edges) << row.name;
    expect_rims_on_written_seams(row);
    const auto seams = occt_step::closed_face_seams(part_file(*step));
    ASSERT_EQ(seams.size(), row.faces == 9 ? 2u : 1u) << row.name;
    for (const auto& seam : seams) {
      EXPECT_EQ(seam.round_loops, 2) << row.name;
      EXPECT_LE(seam.seam_miss, 1e-7) << row.name;
      std::cout << "[ band     ] " << row.name << ": seam " << seam.seam_miss << " mm from a vertex of each rim, "
                << seam.line_miss << " mm between the rims' vertices, " << back.edges << " edges, volume "
                << back.integral << "\n";
    }
  }
}

// A solid whose top edge is rounded by a cliff-edge blend on a spine that stands aside from the
// ball's centres (0.1 mm out or in, or 0.23 mm out, where the ball under the spine passes the
// cliff edge 0.2 mm off), with its boundary on the top charted at four points and a tolerance of
// 0.1 mm. The boundary is measured on the blend's own sections, which the loft follows: taken
// under the spine, it was fitted through contacts that disagree with its chart (a hooked edge that
// Open CASCADE read as a solid of eight faces, 2.7 % too large, with a 2.3 mm tolerance).
TEST(BodyStepOcct, CliffEdgeBlendOnASpineAside) {
  for (const double shift : {0.1, -0.1, 0.23}) {
    FixtureBody ring = cliff_edge_ring_segment(shift, 0.1);
    ring.max_tolerance = 1e-3;
    expect_reads_back(ring);
  }
}

// The rib's intersection edges are fitted on the dome, not on the cone that the profile's
// continuation spins above it: Open CASCADE needs no widened tolerance to close the solid.
TEST(BodyStepOcct, RibEdgesStayOnTheDome) {
  FixtureBody rib = dome_rib();
  rib.max_tolerance = 0.01;
  expect_reads_back(rib);
}

TEST(BodyStepOcct, BodyAndFaceColours) {
  auto fixture = coloured_block();
  auto file = parse_transmit_file(write_transmit(fixture.nodes.spec()));
  ASSERT_TRUE(file.ok());
  auto step = body_to_step(*file, *node_by_index(*file, fixture.body), fixture.body);
  ASSERT_TRUE(step.ok());
  const auto back = read_back(*step);
  expect_clean(back, "coloured block");
  ASSERT_EQ(back.parts.size(), 1u);
  const auto& part = back.parts[0];
  ASSERT_TRUE(part.colour);
  EXPECT_NEAR(part.colour->r, 0, 1e-6);
  EXPECT_NEAR(part.colour->g, 0.5, 1e-6);
  EXPECT_NEAR(part.colour->b, 1, 1e-6);
  ASSERT_EQ(part.face_colours.size(), 1u);
  EXPECT_NEAR(part.face_colours[0].second.r, 1, 1e-6);
  EXPECT_NEAR(part.face_colours[0].second.g, 0, 1e-6);
}

// The first block of a part with bodies, parsed.
std::optional<TransmitFile> part_block(const fs::path& part) {
  for (const RealBlock& block : real_blocks_of_part(part)) {
    auto file = parse_transmit_file(block.bytes);
    if (!file) continue;
    for (const Node& node : file->nodes) {
      if (node.type_name() == "BODY") return std::move(*file);
    }
  }
  return std::nullopt;
}

// Translated bodies that Open CASCADE finds invalid, and why (none at present).
const std::map<std::string, std::string> kKnownInvalid = {};

// The largest edge or vertex tolerance Open CASCADE may grant a part's bodies when it reads them
// (mm): it widens tolerances where a written curve leaves its faces' surfaces or misses its
// vertices, so a fitted curve gone astray shows here even when the solid stays valid.
constexpr double kDefaultToleranceBound = 0.01;
const std::map<std::string, double> kToleranceBounds = {
    // Two parts from another project whose widest edges lie off a face as written (whether in the
    // file's curves or in their fits is not yet traced): 0.083 mm on the case top (two mirrored
    // B-spline edges off a B-spline face), 0.043 mm on the housing top (a circle off both its
    // B-spline faces). While the files' stated tolerances were written as the uncertainty, Open
    // CASCADE projected looser curves on the faces: 0.116, 0.101 and 0.0177 mm (the latch).
    {"Travel Case Top REF2020.SLDPRT", 0.085},
    {"PS2 Main Housing Top REF2000.SLDPRT", 0.045},
    // 0.547 mm on the housing bottom: three edge curves end 0.51-0.55 mm from the vertex they
    // share (the file's vertex tolerances reach 0.86 mm), and Open CASCADE widens the vertex to
    // reach them.
    {"PS2 Main Housing Bot REF2001.SLDPRT", 0.55},
};

// What Open CASCADE made of one translated body, read back alone or as a product of the part's
// document.
struct BodyReading {
  bool clean = false;  // read, transferred and measured without a failure
  bool valid = false;
  std::string failure;
  int solids = 0, shells = 0, faces = 0;
  double max_tolerance = 0;
  double volume = 0;
};

BodyReading read_alone(const BodyStep& step) {
  const auto back = occt_step::read_step(part_file(step), occt_step::Integrals::rough);
  return {back.loaded && back.load_fails == 0 && back.transfer_fails == 0 && back.measured,
          back.valid,
          back.failure,
          back.solids,
          back.shells,
          back.faces,
          back.max_tolerance,
          back.volume};
}

// One translated body as Open CASCADE read it: no edge or vertex tolerance above the part's bound,
// and, unless its part is known invalid and it is, clean and valid, one face per FACE node, a
// solid or a sheet's shells. True when it was checked in full.
bool expect_body_reading(const fs::path& part, const std::string& what, const BodyStep& step,
                         const BodyReading& back, double tolerance_bound, double& widest) {
  widest = std::max(widest, back.max_tolerance);
  EXPECT_LE(back.max_tolerance, tolerance_bound) << what << ": the largest edge or vertex tolerance";
  if (const auto known = kKnownInvalid.find(part.filename().string()); known != kKnownInvalid.end() && !back.valid) {
    std::cout << "[ invalid  ] " << what << ": " << known->second << "\n";
    return false;
  }
  EXPECT_TRUE(back.clean) << what << ": " << back.failure;
  EXPECT_TRUE(back.valid) << what << ": " << back.failure;
  // One face per FACE node; Open CASCADE may split a face where a fitted edge crosses the
  // seam of its surface.
  if (step.approximation_count == 0) {
    EXPECT_EQ(back.faces, static_cast<int>(step.faces.size())) << what << ": one face per FACE node";
  } else {
    EXPECT_GE(back.faces, static_cast<int>(step.faces.size())) << what;
  }
  if (step.text.find("SHELL_BASED_SURFACE_MODEL") != std::string::npos) {
    // A sheet body (the latch's surface body) reads back as shells without a solid.
    EXPECT_EQ(back.solids, 0) << what;
    EXPECT_GE(back.shells, 1) << what;
  } else {
    EXPECT_EQ(back.solids, 1) << what;
    EXPECT_GT(back.volume, 0) << what;
  }
  return true;
}

// Whether two parses hold the same transmit data: the same nodes with the same values.
bool same_transmit_data(const TransmitFile& a, const TransmitFile& b) {
  if (a.nodes.size() != b.nodes.size() || a.schema_name != b.schema_name || a.header_string != b.header_string) {
    return false;
  }
  for (std::size_t i = 0; i < a.nodes.size(); ++i) {
    const Node &x = a.nodes[i], &y = b.nodes[i];
    if (x.index != y.index || x.type_name() != y.type_name() || x.values != y.values) return false;
  }
  return true;
}

// The part saved as a STEP document, as the program saves it, with the bodies' translations taken
// from the walk's where the document's block holds the same transmit data: valid solids, inside
// the bounds of the part's stored display (which are those of its tessellation, so 1% of the
// part's size is allowed either way). Returns the reading of each walk body that the document
// holds as written, so that Open CASCADE, the costliest part of the walk, reads it only once.
std::map<const BodyStep*, BodyReading> expect_document_within_stored_display(
    const fs::path& part, const std::vector<TranslatedBlock>& blocks) {
  // The walk's body behind each body of the document, in the document's order; none where the
  // document's body was translated anew.
  std::vector<const BodyStep*> served;
  std::size_t translated = 0;
  solidworks::ConversionSettings settings;
  settings.processors = 1;  // blocks in turn, so that the translator is asked in the document's order
  settings.translate = [&](const TransmitFile& file, const Node& body,
                           std::uint32_t index) -> Result<solidworks::TranslatedBody> {
    for (const TranslatedBlock& block : blocks) {
      if (!same_transmit_data(block.file, file)) continue;
      for (const auto& [body_index, step] : block.bodies) {
        if (body_index != index) continue;
        served.push_back(step ? &*step : nullptr);
        if (!step) return step.error();
        return solidworks::translated_body(*step);
      }
    }
    ++translated;
    served.push_back(nullptr);
    return solidworks::translate_body(file, body, index);
  };
  std::map<const BodyStep*, BodyReading> readings;
  auto colours = solidworks::read_display_colors(part);
  EXPECT_TRUE(colours) << colours.error().message();
  if (!colours) return readings;
  auto document = solidworks::part_document_step(part, **colours, settings);
  EXPECT_TRUE(document) << document.error().message();
  if (!document) return readings;
  // The walk asks of volumes only that solids have some.
  const occt_step::Readback ours = occt_step::read_step(document->text, occt_step::Integrals::rough);
  EXPECT_TRUE(ours.loaded) << ours.failure;
  if (!ours.loaded) return readings;
  EXPECT_TRUE(ours.valid) << ours.failure;
  EXPECT_TRUE(ours.measured) << ours.failure;
  EXPECT_EQ(ours.load_fails + ours.transfer_fails, 0);
  EXPECT_GE(ours.solids, 1);
  // One product per body, in the order the bodies were translated.
  EXPECT_EQ(ours.parts.size(), served.size()) << "products in the document against bodies translated for it";
  // Where the document fails to read or measure cleanly, each body is read alone to name the one
  // at fault.
  if (ours.parts.size() == served.size() && ours.load_fails + ours.transfer_fails == 0 && ours.measured) {
    for (std::size_t i = 0; i < served.size(); ++i) {
      // A body whose revolutions the import writes as tori is read back alone as translated.
      if (!served[i] || solidworks::rewrite_revolution_tori(served[i]->text) != served[i]->text) continue;
      const occt_step::Part& p = ours.parts[i];
      readings.emplace(served[i],
                       BodyReading{true, p.valid, ours.failure, p.solids, p.shells, p.faces, p.max_tolerance, p.volume});
    }
  }
  std::cout << "[ document ] " << ours.solids << " solids; " << served.size() - translated
            << " bodies from the walk's translations, " << translated << " translated for the document, "
            << readings.size() << " checked in its reading\n";
  auto display = saved_display::read_saved_display(part, saved_display::no_assembly_services());
  if (!display || !*display) return readings;  // no stored display to compare with
  const auto bounds = saved_display::display_bounds(**display);
  if (!bounds || bounds->empty()) return readings;
  std::array<double, 6> box = bounds->begin()->second;
  for (const auto& [key, b] : *bounds) {
    for (int i = 0; i < 3; ++i) box[i] = std::min(box[i], b[i]), box[i + 3] = std::max(box[i + 3], b[i + 3]);
  }
  const double size = std::hypot(box[3] - box[0], box[4] - box[1], box[5] - box[2]);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(ours.box[i], box[i], 0.01 * size) << "bound " << i;
  return readings;
}

// The walk over every shared part, one case per part so that parallel runs share the work. A
// part converts once, the heaviest in minutes: a part that saves as a document is saved from the
// walk's translations and read back whole, and every body of every block translates and reads
// back valid, in that reading where the document holds it as translated, else alone.
class EverySharedPart : public ::testing::TestWithParam<std::string> {};

TEST_P(EverySharedPart, TranslatesAndReadsBack) {
  std::string why;
  const auto data = testdata_folder(why);
  if (!data) GTEST_SKIP() << why;
  if (GetParam() == kNoPartFiles) GTEST_SKIP() << "no SolidWorks parts in " << *data / "solidworks";
  const fs::path part = *data / "solidworks" / GetParam();
  const auto bound = kToleranceBounds.find(part.filename().string());
  const double tolerance_bound = bound != kToleranceBounds.end() ? bound->second : kDefaultToleranceBound;
  const std::vector<TranslatedBlock> blocks = translate_real_blocks(part);
  std::map<const BodyStep*, BodyReading> in_document;
  if (converts_as_document(GetParam())) in_document = expect_document_within_stored_display(part, blocks);
  double widest = 0;
  std::size_t translated = 0, checked = 0;
  std::uint64_t most_sections = 0;
  for (const TranslatedBlock& block : blocks) {
    for (const auto& [index, step] : block.bodies) {
      const std::string what = part.filename().string() + " body " + std::to_string(index);
      if (!step) {
        ADD_FAILURE() << what << ": " << step.error().message();
        continue;
      }
      EXPECT_FALSE(step->faces.empty()) << what;
      most_sections = std::max(most_sections, step->section_evaluations);
      ++translated;
      const auto read = in_document.find(&*step);
      const BodyReading back = read != in_document.end() ? read->second : read_alone(*step);
      checked += expect_body_reading(part, what, *step, back, tolerance_bound, widest);
    }
  }
  EXPECT_GT(translated, 0u) << "no body in the precise-geometry blocks of " << part.filename();
  std::cout << "[ bodies   ] " << translated << " translated, at most " << most_sections
            << " blend section centres in one body; " << checked << " read back valid, tolerances within " << widest
            << " mm (bound " << tolerance_bound << " mm)\n";
}

INSTANTIATE_TEST_SUITE_P(Parts, EverySharedPart, ::testing::ValuesIn(solidworks_part_cases()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return case_name(info.param); });

struct Figures {
  double volume;
  std::array<double, 6> box;
};

void expect_same_shape(const Figures& got, const Figures& want, const std::string& what) {
  EXPECT_LE(relative(got.volume, want.volume), 1e-3) << what << ": " << got.volume << " vs " << want.volume;
  double diagonal = 0;
  for (int i = 0; i < 3; ++i) diagonal += std::pow(want.box[i + 3] - want.box[i], 2);
  diagonal = std::sqrt(diagonal);
  for (int i = 0; i < 6; ++i) EXPECT_LE(std::fabs(got.box[i] - want.box[i]), 1e-3 * diagonal) << what << " box " << i;
}

TEST(BodyStepOcct, PartsMatchSolidWorksExports) {
  std::string why;
  const auto data = testdata_folder(why);
  if (!data) GTEST_SKIP() << why;
  for (const char* name : {"PIXIE_CustomWindow", "PIXIE_RetainingCap"}) {
    auto file = part_block(*data / "solidworks" / "sw2022_pixie" / (std::string(name) + ".SLDPRT"));
    ASSERT_TRUE(file) << name;
    const Node* body = nullptr;
    for (const Node& node : file->nodes) {
      if (node.type_name() == "BODY") body = &node;
    }
    auto step = body_to_step(*file, *body, body->index);
    ASSERT_TRUE(step.ok()) << name << ": " << step.error().message();
    const auto ours = read_back(*step);
    expect_clean(ours, name);
    const auto theirs =
        occt_step::read_step(read_text(*data / "step" / "solidworks_ap214" / (std::string(name) + ".STEP")));
    ASSERT_TRUE(theirs.loaded) << theirs.failure;
    expect_same_shape({ours.volume, ours.box}, {theirs.volume, theirs.box}, name);
    std::cout << "[ compared ] " << name << ": volume " << ours.volume << " mm³\n";
  }
}

// Every body of a part's block translated and read back, each checked clean unless the part is
// known invalid and the body is: the summed volume, the joint box and the count of fitted curves,
// or the first body's failure.
struct PartTranslation {
  std::optional<std::string> failure;
  Figures figures{0, {1e300, 1e300, 1e300, -1e300, -1e300, -1e300}};
  std::uint64_t fitted = 0;
};

PartTranslation translate_part(const TransmitFile& file, const fs::path& part) {
  const std::string stem = part.stem().string();
  const double tolerance = file_tolerance(file);
  PartTranslation out;
  for (const Node& node : file.nodes) {
    if (node.type_name() != "BODY") continue;
    auto step = body_to_step(file, node, node.index, tolerance);
    if (!step) {
      out.failure = stem + " body " + std::to_string(node.index) + ": " + step.error().message();
      return out;
    }
    out.fitted += step->approximation_count + step->chart_fit_count;
    const auto ours = read_back(*step);
    if (const auto known = kKnownInvalid.find(part.filename().string());
        known != kKnownInvalid.end() && ours.loaded && !ours.valid) {
      std::cout << "[ invalid  ] " << stem << ": " << known->second << "\n";
    } else {
      expect_clean(ours, stem);
    }
    out.figures.volume += ours.volume;
    for (int i = 0; i < 3; ++i) {
      out.figures.box[i] = std::min(out.figures.box[i], ours.box[i]);
      out.figures.box[i + 3] = std::max(out.figures.box[i + 3], ours.box[i + 3]);
    }
  }
  return out;
}

// Parts of the units whose curves are SP-curves and intersection curves: every body of each
// translates, and the part matches its export. They are compared here rather than one case each
// beside the other curve parts, since a reading of a unit's export costs half a minute.
const std::set<std::string> kUnitCurveParts = {
    "01_02_01-block", "01_02_07-sleeve_milling_cutter_gear", "01_02_14-cylinder_screw_M4x12-DIN912",
    "01_01_11-nut_M5-DIN934", "deep groove ball bearing _01", "deep groove ball bearing _02",
    "deep groove ball bearing _13", "deep groove ball bearing _14", "01_01_04-engine_mount",
    "01_01_06-cylinder_screw_M4x10-DIN912", "01_01_07-cylinder_screw_M6x16-DIN912",
    "01_01_09-cylinder_screw_M5x25-DIN912",
};

// The SolidWorks parts of the shredder's cutting and power-train units against their unplaced
// shapes in the units' STEP exports (product "<stem>" or "<stem>_<configuration>"): every part
// whose bodies all translate, and among them every one of kUnitCurveParts.
TEST(BodyStepOcct, UnitPartsMatchTheAssemblyExports) {
  std::string why;
  const auto data = testdata_folder(why);
  if (!data) GTEST_SKIP() << why;
  std::vector<occt_step::Part> exported;
  for (const char* unit : {"01_01_00-powertrain_unit.STEP", "01_02_00-cutting_unit.STEP"}) {
    const auto back = occt_step::read_step(read_text(*data / "step" / "solidworks_ap214" / unit));
    ASSERT_TRUE(back.loaded) << unit << ": " << back.failure;
    exported.insert(exported.end(), back.parts.begin(), back.parts.end());
  }
  std::vector<std::string> compared;
  for (const fs::path& part : solidworks_parts(*data / "solidworks" / "sw2016_wecycler")) {
    const std::string stem = part.stem().string();
    const occt_step::Part* theirs = nullptr;
    for (const auto& candidate : exported) {
      if (candidate.name == stem || candidate.name.rfind(stem + "_", 0) == 0) theirs = &candidate;
    }
    const bool required = kUnitCurveParts.contains(stem);
    if (!theirs || theirs->solids == 0) {
      EXPECT_FALSE(required) << stem << " is not in the units' exports";
      continue;
    }
    auto file = part_block(part);
    if (!file) {
      EXPECT_FALSE(required) << stem << ": no block with bodies";
      continue;
    }
    const PartTranslation ours = translate_part(*file, part);
    if (ours.failure) {
      EXPECT_FALSE(required) << *ours.failure;
      continue;
    }
    expect_same_shape(ours.figures, {theirs->volume, theirs->box}, stem);
    compared.push_back(stem);
    if (required) std::cout << "[ curves   ] " << stem << ": " << ours.fitted << " fitted curves\n";
  }
  std::cout << "[ compared ] " << compared.size() << " parts:";
  for (const auto& name : compared) std::cout << " " << name;
  std::cout << "\n";
  EXPECT_GE(compared.size(), 10u);
  for (const std::string& stem : kUnitCurveParts) {
    EXPECT_NE(std::find(compared.begin(), compared.end(), stem), compared.end()) << stem << " was not compared";
  }
}

// The parts whose curves are SP-curves and intersection curves: every body translates and is
// valid (some of them with every SP-curve written exactly); where SolidWorks exported the part
// itself its volume and box match that export, otherwise its box matches the part's stored
// display within 1% of the diagonal, or, for the rest, validity alone is checked. Those inside a
// unit's export are kUnitCurveParts.
struct CurvePart {
  const char* path;  // under solidworks/
  enum { OwnExport, StoredDisplay, ValidOnly } check;
  const char* export_file = nullptr;  // under step/solidworks_ap214/
};
void PrintTo(const CurvePart& part, std::ostream* out) { *out << part.path; }

const CurvePart kCurveParts[] = {
    {"sw2016_wecycler/02_01_04-worm_gear.SLDPRT", CurvePart::OwnExport, "02_01_04-worm_gear.step"},
    {"sw2022_pixie/PIXIE_OpticalCap.SLDPRT", CurvePart::OwnExport, "PIXIE_OpticalCap.STEP"},
    // Two rolling-ball fillets between a plane and a B-spline surface, on intersection spines.
    {"sw2022_pixie/PIXIE_OpticalStack.SLDPRT", CurvePart::OwnExport, "PIXIE_OpticalStack.STEP"},
    {"sw2016_wecycler/02_01_01-screw.SLDPRT", CurvePart::StoredDisplay},
    {"sw2016_wecycler/02_05_00-cylinder_screw_M10x30-DIN912.SLDPRT", CurvePart::StoredDisplay},
    {"sw2016_wecycler/02_06_00-nut_M10-DIN934.SLDPRT", CurvePart::StoredDisplay},
    {"sw2016_wecycler/08_00_00-fan_bracket.SLDPRT", CurvePart::StoredDisplay},
    {"sw2022_pixie/PIXIE_ORingFlangeAlternate.SLDPRT", CurvePart::StoredDisplay},
    {"sw2010_soldercubes/Circuit Boards/BatteryBoard.SLDPRT", CurvePart::ValidOnly},
    {"sw2010_soldercubes/Potentiometer/Pot Gear v3.SLDPRT", CurvePart::ValidOnly},
    {"sw2013_robotis/dynamixel/dynamixel_AXseries.SLDPRT", CurvePart::ValidOnly},
    {"sw2013_robotis/dynamixel/dynamixel_x28series.SLDPRT", CurvePart::ValidOnly},
    {"sw2013_robotis/dynamixel/dynamixel_x64series.SLDPRT", CurvePart::ValidOnly},
    {"sw2013_robotis/electronics/BIOLOID_3P_Extension_PCB.SLDPRT", CurvePart::ValidOnly},
    {"sw2013_robotis/horn/AX12_horn.SLDPRT", CurvePart::ValidOnly},
    {"sw2013_robotis/horn/HN05-N101.SLDPRT", CurvePart::ValidOnly},
    {"sw2013_robotis/horn/HN05-T101.SLDPRT", CurvePart::ValidOnly},
    {"sw2013_robotis/horn/HN07-N101.SLDPRT", CurvePart::ValidOnly},
    // 24 blends of 2 mm on circles, half of them cliff-edge blends.
    {"sw2010_soldercubes/Internal Structure/Structural Module Internals.SLDPRT", CurvePart::ValidOnly},
    // Circles spun about axes they touch.
    {"sw2013_robotis/electronics/SMPS2Dynamixel.SLDPRT", CurvePart::ValidOnly},
};

// The box of a part's stored display ("Contents/DisplayLists", metres) in millimetres.
std::optional<std::array<double, 6>> stored_display_box(const fs::path& part) {
  const auto stream = part_stream(part, "Contents/DisplayLists");
  const auto faces = stream ? saved_display::parse_face_tessellations(*stream) : std::nullopt;
  if (!faces || faces->empty()) return std::nullopt;
  std::array<double, 6> box{1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
  for (const auto& face : *faces) {
    for (std::uint32_t i = 0; i < face.vertex_count; ++i) {
      float xyz[3];
      std::memcpy(xyz, stream->data() + face.vertices_offset + 12 * std::size_t{i}, sizeof xyz);
      for (int k = 0; k < 3; ++k) {
        box[k] = std::min(box[k], 1000.0 * xyz[k]);
        box[k + 3] = std::max(box[k + 3], 1000.0 * xyz[k]);
      }
    }
  }
  return box;
}

// The box matches the part's stored display within 1% of its diagonal.
void expect_stored_display_box(const fs::path& part, const std::array<double, 6>& box) {
  const std::string stem = part.stem().string();
  const auto display = stored_display_box(part);
  ASSERT_TRUE(display) << stem << ": no stored display";
  double diagonal = 0;
  for (int i = 0; i < 3; ++i) diagonal += std::pow((*display)[i + 3] - (*display)[i], 2);
  diagonal = std::sqrt(diagonal);
  for (int i = 0; i < 6; ++i) EXPECT_LE(std::fabs(box[i] - (*display)[i]), 0.01 * diagonal) << stem << " box " << i;
}

// SolidWorks' export of a part, read once per test process.
const occt_step::Readback& solidworks_export(const fs::path& data, const std::string& name) {
  static std::map<std::string, occt_step::Readback> exports;
  auto it = exports.find(name);
  if (it == exports.end()) {
    it = exports.emplace(name, occt_step::read_step(read_text(data / "step" / "solidworks_ap214" / name))).first;
  }
  return it->second;
}

// One case per part, so that parallel runs share the work.
class CurvePartTranslates : public ::testing::TestWithParam<CurvePart> {};

TEST_P(CurvePartTranslates, Whole) {
  std::string why;
  const auto data = testdata_folder(why);
  if (!data) GTEST_SKIP() << why;
  const CurvePart& entry = GetParam();
  const fs::path part = *data / "solidworks" / entry.path;
  const std::string stem = part.stem().string();
  auto file = part_block(part);
  ASSERT_TRUE(file) << stem;
  const PartTranslation ours = translate_part(*file, part);
  ASSERT_FALSE(ours.failure) << *ours.failure;
  const auto& [volume, box] = ours.figures;
  switch (entry.check) {
    case CurvePart::OwnExport: {
      const auto& theirs = solidworks_export(*data, entry.export_file);
      ASSERT_TRUE(theirs.loaded) << theirs.failure;
      expect_same_shape(ours.figures, {theirs.volume, theirs.box}, stem);
      break;
    }
    case CurvePart::StoredDisplay:
      expect_stored_display_box(part, box);
      break;
    case CurvePart::ValidOnly:
      break;
  }
  EXPECT_GT(volume, 0) << stem;
  std::cout << "[ curves   ] " << stem << ": " << ours.fitted << " fitted curves, volume " << volume << " mm³\n";
}

INSTANTIATE_TEST_SUITE_P(SpCurveAndIntersectionParts, CurvePartTranslates, ::testing::ValuesIn(kCurveParts),
                         [](const ::testing::TestParamInfo<CurvePart>& info) { return case_name(info.param.path); });

// Prisms whose side, a closed section swept along z, is cut into faces side by side round it, one
// of them across the section's start: on a B-spline surface, on its offsets out and in, and on a
// linear extrusion. Where the faces cover the whole section the written seam runs along a cut;
// where slanting cuts leave no such line, a B-spline surface or an extrusion is read periodic, and
// a face on an offset is cut along the seam.
TEST(BodyStepOcct, FacesAcrossTheSeamOfAClosedSection) {
  for (const PrismSide side : {PrismSide::bsurface, PrismSide::offset_out, PrismSide::offset_in, PrismSide::swept}) {
    expect_volume_read_right(closed_section_prism(side, {7, 9}));
    expect_volume_read_right(closed_section_prism(side, {4.3, 8.8}));
    expect_volume_read_right(closed_section_prism(side, {1, 4.3, 8.8}));
    expect_volume_read_right(closed_section_prism(side, {4.3, 8.8}, 0.6));
  }
}

// Rings spun from a closed profile, their surface cut into two bands round the axis, one of them
// across the profile's start; the cuts are circles, or curves whose profile parameter waves about
// the circle's so that the bands overlap in it; on the spun surface and on its offset outwards.
TEST(BodyStepOcct, RingSpunFromAClosedProfileCutIntoBands) {
  expect_volume_read_right(closed_profile_ring(7, 9));
  expect_volume_read_right(closed_profile_ring(2, 5));
  expect_volume_read_right(closed_profile_ring(4.3, 8.8, 0.6));
  expect_volume_read_right(closed_profile_ring(7, 9, 0, -0.8));
  expect_volume_read_right(closed_profile_ring(4.3, 8.8, 0.6, -0.8));
}

// A block under the offset of an extrusion whose section runs on past the block behind a double
// knot, quadratic or cubic: the offset's base is written over the block's stretch of the section.
TEST(BodyStepOcct, OffsetOfAnExtrusionRunningOnPastItsFace) {
  for (const int degree : {2, 3}) expect_volume_read_right(block_under_extended_offset(degree));
}

// Offsets of bases made from a section with a knot as many times as its degree, where the section
// is smooth, only tangent (its speed changes) or turns a corner; the face starts at the knot, a
// little before it or runs across it. Open CASCADE offsets no base that is only C0 by its knots,
// and drops the face: on an extrusion or a spun surface the base is written with that knot taken
// out (stretched first where the join is only tangent), or, where it turns a corner, as the sweep
// or spin of the offset's own section, fitted. A face across a corner of 10° lies on the corner's
// outer side, where the offset turns round an arc (on the inner side its sides would cross); Open
// CASCADE's plain integral takes too few points across that arc of a fitted section to meet the
// volume within 1e-3 (its mesh does, within 2e-4). B-spline nets, which Open CASCADE smooths
// itself where they are smooth, are written smooth too.
TEST(BodyStepOcct, OffsetOverAKnotAsManyTimesAsTheDegree) {
  const auto read_right = [](const KnotUnderOffset& row) {
    const bool round_arc = row.joint == Joint::corner && row.start != FaceStart::at_knot;
    expect_volume_read_right(block_under_offset_over_a_knot(row), round_arc ? 2e-3 : 1e-3);
  };
  const Joint joints[] = {Joint::smooth, Joint::tangent, Joint::slight_corner, Joint::corner};
  for (const int degree : {2, 3}) {
    for (const double distance : {2.0, -2.0}) {
      for (const Joint joint : joints) {
        const bool inner_side = joint == Joint::corner && distance > 0;
        for (const FaceStart start : {FaceStart::at_knot, FaceStart::past_knot, FaceStart::across}) {
          if (inner_side && start != FaceStart::at_knot) continue;
          read_right({degree, joint, start, distance, OffsetBase::extrusion});
          // A spun surface's offset is lost even where its face starts at the knot (a profile is
          // written whole); a few rows of each kind.
          if (start == FaceStart::across || (joint == Joint::corner && start == FaceStart::at_knot)) {
            read_right({degree, joint, start, distance, OffsetBase::spun});
          }
        }
        if (joint == Joint::smooth || joint == Joint::tangent) {
          for (const OffsetBase net : {OffsetBase::net_along_u, OffsetBase::net_along_v}) {
            read_right({degree, joint, FaceStart::across, distance, net});
          }
        }
      }
    }
  }
}

// Balls cut in two by one closed edge 320 to 680 mm long: a wave about the equator, a tennis
// ball's seam and a small circle, with the sphere's stored axis through both faces or tilted so
// that one face holds both its poles, or so that the edge runs through or close by a pole; and
// edges with tight bends (waves of 1 mm radius at their crests, or twelve notches of 1 to 3 mm
// radius) over hundreds of spans, as SP-curves, B-curves and intersection curves, ring edges and
// edges in two halves. Open CASCADE's integral over each face must agree with its mesh: it takes
// at most 61 points along an edge, and along an uncut wavy edge read both faces of a 36-wave ball
// 31 % off (their errors cancelling in the solid's volume). A tennis ball's seam turns back and
// forth about the axis through its faces, and the reader's seam meeting it three times split
// both faces in three.
TEST(BodyStepOcct, BallCutByOneLongClosedEdge) {
  const auto wave = [](double latitude, double amplitude, int waves) {
    return [=](double t) {
      const double v = latitude + amplitude * std::sin(waves * t);
      return Vec3{std::cos(v) * std::cos(t), std::cos(v) * std::sin(t), std::sin(v)};
    };
  };
  const auto tennis = [](double t) {
    const double a = 0.7, b = 0.3;
    return Vec3{a * std::cos(t) + b * std::cos(3 * t), a * std::sin(t) - b * std::sin(3 * t),
                2 * std::sqrt(a * b) * std::sin(2 * t)};
  };
  // Twelve notches round a parallel: the latitude dips by `depth` to a rounded point, of radius
  // about 1.2 mm at `roundness` 0.1 on this ball, between gentle arches.
  const auto notches = [](double latitude, double depth, double roundness) {
    return [=](double t) {
      const double s = std::sin(6 * t);
      const double v = latitude - depth + depth * std::sqrt(s * s + roundness * roundness) / std::sqrt(1 + roundness * roundness);
      return Vec3{std::cos(v) * std::cos(t), std::cos(v) * std::sin(t), std::sin(v)};
    };
  };
  const auto small_circle = wave(0.6, 0, 1);
  const Vec3 kX{1, 0, 0}, kZ{0, 0, 1};
  for (const BallCut& cut : {
           BallCut{"a wave", wave(0.05, 0.12, 5)},
           BallCut{"a tennis ball's seam", tennis},
           BallCut{"a wave about a tilted axis", wave(0.05, 0.3, 7), {0.3, 0.2, 1}, kX},
           // Both poles of the stored axis in one face: its one loop goes round neither.
           BallCut{"a tennis ball's seam, both poles in one face", tennis, {1, 1, 0.2}, kZ},
           BallCut{"a small circle, both poles in the rest of the ball", small_circle, {1, 0.5, 0.5}, kZ},
           // The edge through both poles, a vertex at one, and close by them.
           BallCut{"a tennis ball's seam through both poles", tennis, kX, kZ},
           BallCut{"a tennis ball's seam close by both poles", tennis, {1, 0.01, 0.01}, kZ},
           BallCut{"a wave close by both poles", wave(0.05, 0.3, 7), {1, 0.01, 0.01}, kZ},
           // Tight bends over hundreds of spans.
           BallCut{"36 waves", wave(0.05, 0.05, 36), kZ, kX, 720},
           BallCut{"36 waves about a tilted axis, a ring edge", wave(0.05, 0.05, 36), {0.3, 0.2, 1}, kX, 720,
                   BallEdge::sp_curve, 0},
           BallCut{"twelve notches, in two halves", notches(0.3, 0.15, 0.1), kZ, kX, 480, BallEdge::sp_curve, 2},
           BallCut{"twelve notches as a B-curve, a ring edge", notches(0.3, 0.15, 0.1), kZ, kX, 1200, BallEdge::b_curve, 0},
           BallCut{"twelve sharper notches as a B-curve", notches(0.3, 0.15, 0.04), kZ, kX, 1200, BallEdge::b_curve},
           BallCut{"36 waves as a B-curve in two halves", wave(0.05, 0.05, 36), {0.3, 0.2, 1}, kX, 1440,
                   BallEdge::b_curve, 2},
           BallCut{"twelve notches as an intersection, a ring edge", notches(0.5, 0.15, 0.1), kZ, kX, 240,
                   BallEdge::intersection, 0},
           // A ring edge on an intersection curve, traced along its chart to place the axis.
           BallCut{"a small circle as an intersection, both poles in the rest of the ball", small_circle,
                   {1, 0.5, 0.5}, kZ, 48, BallEdge::intersection, 0},
           BallCut{"twelve notches as an intersection, both poles in one face", notches(0.5, 0.15, 0.1),
                   {1, 0.2, 0.1}, kZ, 240, BallEdge::intersection, 0},
       }) {
    expect_volume_read_right(ball_cut_by_closed_edge(cut));
  }
}

// Prisms 3 mm tall on stars whose outline is one B-spline of hundreds of control points, its
// corners rounded to about a millimetre: the bottom and top faces bounded each by one closed edge
// round the outline, with or without a vertex, the side a ruled B-spline surface stored round and
// up, as a modeller makes it, or up and round. Uncut, the outline read the 12-corner star's top
// and bottom 19 % too small by integral; stored round and up, the side's net of hundreds of spans
// round and one up read the solid at 6,283 against 4,860 (Open CASCADE integrates its own seam
// across u with 8 points), and still 1.5 % short with the net swapped but the outline uncut.
TEST(BodyStepOcct, StarPrismsBoundedByOneClosedEdge) {
  for (const bool transposed : {false, true}) {
    for (StarPrism star : {StarPrism{}, StarPrism{12, 300, 1}, StarPrism{5, 120}}) {
      star.transposed = transposed;
      const FixtureBody fixture = star_prism(star);
      expect_volume_read_right(fixture);
      expect_rims_on_written_seams(fixture);
    }
  }
}

// Prisms whose side is one B-spline surface on a wavy section of many knot spans swept straight
// up. Open CASCADE's default integral takes as many Gauss points across a face's u as along its
// edges, which a net of one span up the side makes 8: as the file holds the net, the solids read
// 4.6 % short over 40 spans round (the side's share 9 % of the solid off), 17.6 % where the net is
// clamped and 9.7 % over 120 spans, and the rows with two faces, or more spans up the side, 0.2 to
// 0.4 % over. Written with its parameters swapped, the side reads as its mesh. Rows vary the
// section (periodic or clamped, rational, degree 2 or 3, spans), the net up the side (degree,
// spans), which way the surface faces, and how faces cover the net; the last row holds the
// section along the net's second parameter already, and reads right as it is.
TEST(BodyStepOcct, BandsOfManySpansRoundTheirSurface) {
  using Cover = BandPrism::Cover;
  const auto band = [](auto&& change) {
    BandPrism b;
    change(b);
    return b;
  };
  for (const BandPrism& row : {
           band([](BandPrism&) {}),
           band([](BandPrism& b) { b.inward = true; }),
           band([](BandPrism& b) { b.periodic = false; }),
           band([](BandPrism& b) { b.rational = true; }),
           band([](BandPrism& b) { b.spans = 24; b.lobes = 3; b.degree = 2; b.degree_up = 2; }),
           band([](BandPrism& b) { b.degree_up = 3; b.spans_up = 2; }),
           band([](BandPrism& b) { b.spans = 120; }),
           band([](BandPrism& b) { b.cover = Cover::beyond; }),
           band([](BandPrism& b) { b.cover = Cover::halves; }),
           band([](BandPrism& b) { b.cover = Cover::halves; b.inward = true; }),
           band([](BandPrism& b) { b.cover = Cover::open; }),
           band([](BandPrism& b) { b.section_second = true; }),
       }) {
    const FixtureBody fixture = band_prism(row);
    expect_volume_read_right(fixture);
    expect_rims_on_written_seams(fixture);
  }
}

// A wedge on an extrusion whose top front corner is a vertex with a 1.41 mm tolerance, recorded off
// the corner: above the top's plane (the section edge there then ends below it, and the fitted
// intersection edge leaving it down the face crossed that edge), above it and back along the
// section, and below it, inside the face.
TEST(BodyStepOcct, CornerVertexRecordedOffItsEdges) {
  for (const Vec3& offset : {Vec3{0, 0, 0.1}, Vec3{-0.08, 0, 0.1}, Vec3{0, 0, -0.1}}) {
    expect_volume_read_right(extrusion_wedge_with_tolerant_corner(offset));
  }
}

// A block under the offset of a B-spline surface, out and in, whose top edges come from its
// side faces: the rim on the surface, off it within the tolerance the body declares (0.0113 mm),
// past the ends of the surface's box (on its continuation), or off it by far more than the body
// declares and readers widen. The first three read back as one valid solid with every face meshed
// and its volume, by integral and by mesh per face (the base is written run on past its ends);
// the last is refused, naming the edge and how far it stands off. Written as they were, the rim
// past the box made the top's area 1.1-1.5 % short by the integral, and the rim 0.15 mm off the
// surface set the volume 1.4-2 % apart.
TEST(BodyStepOcct, EdgesOffTheirOffsetFace) {
  struct Row {
    double off, short_by;
    bool refused;
  };
  const Row rows[] = {{0, 0, false}, {0.005, 0, false}, {0, 0.107, false}, {0, 0.15, false}, {0.1, 0, true}, {0.15, 0, true}};
  for (const double distance : {1.0, -1.0}) {
    for (const Row& row : rows) {
      const FixtureBody block = offset_top_with_edges_off(distance, row.off, row.short_by);
      SCOPED_TRACE(block.name);
      if (!row.refused) {
        expect_volume_read_right(block, 2e-3);
        continue;
      }
      const auto step = fixture_step(block);
      EXPECT_FALSE(step.ok()) << "written";
      if (step.ok()) continue;
      EXPECT_NE(step.error().message().find("mm off the surface of face"), std::string::npos) << step.error().message();
    }
  }
}

// Faces of no area, two edges between the same two vertices along the ridge where the front
// meets the top, are left out, and the front and the top meet along one edge: no reader meshes a
// face of no area. Straight and curved ridges, faces on planes and curved surfaces, the edges
// one curve twice or bowing apart within their tolerance.
TEST(BodyStepOcct, FacesOfNoAreaAlongARidgeLeftOut) {
  for (const bool curved_ridge : {false, true}) {
    for (const bool curved_face : {false, true}) {
      for (const double gap : {0.0, 0.0005, 0.005}) {
        const FixtureBody solid = ridge_with_face_of_no_area(curved_ridge, curved_face, gap);
        SCOPED_TRACE(solid.name);
        expect_volume_read_right(solid);
        if (auto step = fixture_step(solid)) EXPECT_EQ(written_faces(*step), solid.faces - 1);
      }
    }
  }
}

}  // namespace
}  // namespace tessora::xt
