// SP-curves: the pcurve samplers and their knot points, the snapping of fitted ends onto the
// edge's vertices, the exact 3D curves of pcurves on planes and along iso-parameter lines, and
// the SP_CURVE route of the curve writer with its range clipping, tally and error texts.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include "base/number_format.hpp"
#include "geometry/curve_projection.hpp"
#include "body_fixtures.hpp"
#include "curve_fixtures.hpp"
#include "node_builder.hpp"
#include "shared_helpers.hpp"
#include "xt/body_step.hpp"
#include "xt/body_writer.hpp"
#include "xt/curve_parameters.hpp"
#include "xt/curve_writer.hpp"
#include "xt/pcurve_samples.hpp"
#include "xt/reader.hpp"
#include "xt/sp_curves.hpp"

namespace tessora::xt {
namespace {

using namespace testing;

const Frame kTilted{{1, 2, 3}, {0, -0.6, 0.8}, {1, 0, 0}};

Surface plane(const Frame& f = kWorld) { return {Surface::Plane{f}}; }
Surface cylinder() { return {Surface::Cylinder{kTilted, 4}}; }
Surface cone() { return {Surface::Cone{kTilted, 4, 0.6, 0.8}}; }
Surface sphere() { return {Surface::Sphere{kTilted, 7}}; }
Surface torus() { return {Surface::Torus{kTilted, 10, 3}}; }

// A pcurve through the (u, v) points: degree 1 for two points, else degree 2 with one inner knot
// per extra point.
NurbsCurve pcurve(std::vector<std::pair<double, double>> uv, std::vector<double> weights = {}) {
  std::vector<Vec4> points;
  for (std::size_t i = 0; i < uv.size(); ++i) {
    const double w = weights.empty() ? 1 : weights[i];
    points.push_back({uv[i].first * w, uv[i].second * w, 0, w});
  }
  if (points.size() == 2) return nurbs(1, {0, 0, 1, 1}, points);
  std::vector<double> knots{0, 0, 0};
  for (std::size_t k = 1; k + 2 < points.size(); ++k) knots.push_back(static_cast<double>(k) / (points.size() - 2));
  knots.insert(knots.end(), {1, 1, 1});
  return nurbs(2, knots, points);
}

Vec3 at(const Surface& s, double u, double v) { return *s.point_at(u, v); }

// A flat bilinear patch over [0, 1]², 10 mm square.
NurbsSurface nurbs_patch() {
  auto s = NurbsSurface::create(1, 1, {0, 0, 1, 1}, {0, 0, 1, 1},
                                {{{0, 0, 0, 1}, {0, 10, 0, 1}}, {{10, 0, 0, 1}, {10, 10, 0, 1}}});
  if (!s) throw std::runtime_error(s.error().message());
  return std::move(*s);
}

// ---- samplers ----

TEST(PcurveSamples, SpanSamplesRunFromTheSpanStartAndStopShortOfItsEnd) {
  const auto c = pcurve({{0, 0}, {0.25, 0.5}, {1, 0.25}, {2, 1}});
  const Surface s = cylinder();
  const std::vector<double> breaks{0, 0.5, 1};
  auto samples = span_samples_on_surface(c, s, breaks, 1, 4, 1, 4);
  ASSERT_TRUE(samples.ok()) << samples.error().message();
  ASSERT_EQ(samples->size(), 3u);
  for (int k = 1; k < 4; ++k) {
    const double t = k * 0.5 / 4 + 0.5;
    const Vec3 p = *c.point_at(t);
    EXPECT_EQ((*samples)[k - 1], at(s, p.x, p.y)) << k;
  }
  // A span of zero length: n copies of one point.
  const std::vector<double> flat{0.5, 0.5};
  auto same = span_samples_on_surface(c, s, flat, 0, 5, 0, 5);
  ASSERT_TRUE(same.ok());
  ASSERT_EQ(same->size(), 5u);
  for (const Vec3& p : *same) EXPECT_EQ(p, same->front());
}

TEST(PcurveSamples, ZeroWeightAtTheParameterFails) {
  // Weights the kernel would refuse, set up as if validated, to reach the mapping's own rule.
  for (const auto& [weight, fails] : {std::pair{1e-12, true}, std::pair{1.1e-12, false}}) {
    NurbsCurve c;
    c.degree = 1;
    c.knots = {0, 0, 1, 1};
    c.control_points = {{0, 0, 0, weight}, {weight, weight, 0, weight}};
    c.validated = true;
    auto p = pcurve_point(c, plane(), 0.5);
    EXPECT_EQ(!p.ok(), fails) << weight;
    if (fails) {
      EXPECT_EQ(p.error().message(), "cannot project a homogeneous point with zero weight");
    }
    const std::vector<double> s{0, 1};
    auto samples = span_samples_on_surface(c, plane(), s, 0, 2, 0, 2);
    EXPECT_EQ(!samples.ok(), fails) << weight;
  }
}

TEST(PcurveSamples, KnotPointsAtTheRangeEndsAndTheKnotsBetween) {
  const auto c = nurbs(2, {0, 0, 0, 0.5, 1, 1, 1}, {{0, 0, 0, 1}, {0.1, 0.3, 0, 1}, {0.2, 0.1, 0, 1}, {0.4, 0.2, 0, 1}});
  const Surface s = plane(kTilted);
  struct Case {
    double lo, hi;
    std::vector<double> parameters;
  };
  for (const Case& k : {Case{0.25, 1, {0.25, 0.5, 1}}, Case{0, 1, {0, 0.5, 1}}, Case{0.5, 0.5, {0.5}},
                        Case{0.75, 0.25, {0.25}}}) {
    auto points = pcurve_knot_points(c, s, k.lo, k.hi);
    ASSERT_TRUE(points.ok());
    auto expected = pcurve_points_at(c, s, k.parameters);
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(*points, *expected) << k.lo << " " << k.hi;
  }
  // The first failure is the result.
  NurbsCurve broken = c;
  broken.knots = {1, 0};
  broken.validated = false;
  EXPECT_FALSE(pcurve_knot_points(broken, s, 0, 1).ok());
}

// A roof: a quadratic in one direction through a ridge, its knot there doubled, so that the surface
// turns a right angle across the ridge line; straight in the other direction. 20 mm by 10 mm.
NurbsSurface roof(bool ridge_along_v) {
  const double profile[5][2] = {{0, 0}, {5, 3}, {10, 8}, {15, 3}, {20, 0}};
  std::vector<std::vector<Vec4>> rows;
  if (ridge_along_v) {
    for (const auto& [x, z] : profile) rows.push_back({{x, 0, z, 1}, {x, 10, z, 1}});
  } else {
    for (int i = 0; i < 2; ++i) {
      rows.emplace_back();
      for (const auto& [y, z] : profile) rows.back().push_back({10.0 * i, y, z, 1});
    }
  }
  const std::vector<double> ridge{0, 0, 0, 0.5, 0.5, 1, 1, 1}, straight{0, 0, 1, 1};
  auto s = ridge_along_v ? NurbsSurface::create(2, 1, ridge, straight, rows)
                         : NurbsSurface::create(1, 2, straight, ridge, rows);
  if (!s) throw std::runtime_error(s.error().message());
  return std::move(*s);
}

TEST(PcurveSamples, SpCurvesAcrossACreaseAreSplitWhereTheyCrossIt) {
  // A straight pcurve across the ridge: its image turns a corner at t = 0.5, which no cubic span
  // across it follows within 0.001 mm; split there, each half fits.
  for (const bool along_v : {true, false}) {
    const Surface s{roof(along_v)};
    const NurbsCurve line = along_v ? pcurve({{0.05, 0.1}, {0.95, 0.9}}) : pcurve({{0.1, 0.05}, {0.9, 0.95}});
    const auto crossings = pcurve_crease_crossings(line, s, 0, 1);
    ASSERT_EQ(crossings.size(), 1u) << along_v;
    EXPECT_NEAR(crossings[0], 0.5, 1e-12);
    EXPECT_TRUE(pcurve_crease_crossings(line, s, 0.6, 1).empty());

    const auto whole = fit_pcurve(line, [&](double u, double v) { return s.point_at(u, v); }, 0, 1);
    ASSERT_FALSE(whole.ok());
    EXPECT_EQ(whole.error().message().rfind("no cubic through its points comes within 0.001 mm", 0), 0u);
    const auto fit = fit_sp_curve(s, line, 0, 1);
    ASSERT_TRUE(fit.ok()) << fit.error().message();
    for (int k = 0; k <= 400; ++k) {
      const auto p = pcurve_point(line, s, k / 400.0);
      ASSERT_TRUE(p.ok());
      const auto foot = geometry::project_point_to_curve(*fit, *p);
      ASSERT_TRUE(foot.ok());
      EXPECT_LE(foot->distance, 1e-5) << along_v << " " << k;
    }
  }
}

// The SP-curve's fits over [lo, hi], smooth and allowed to turn corners of their own, each of
// them within 1e-5 mm of the curve at 801 points.
std::vector<NurbsCurve> fits_following(const SpCurve& sp, double lo, double hi) {
  std::vector<NurbsCurve> fits;
  for (const Corners corners : {Corners::Smooth, Corners::Jointed}) {
    auto fit = fit_sp_curve(sp.surface, sp.curve2d, lo, hi, nullptr, corners);
    EXPECT_TRUE(fit.ok()) << fit.error().message();
    if (!fit) continue;
    for (int k = 0; k <= 800; ++k) {
      const auto p = pcurve_point(sp.curve2d, sp.surface, lo + (hi - lo) * k / 800.0);
      if (!p.ok()) {
        ADD_FAILURE() << "no point at " << k << ": " << p.error().message();
        continue;
      }
      EXPECT_LE(geometry::project_point_to_curve(*fit, *p)->distance, 1e-5) << k;
    }
    fits.push_back(std::move(*fit));
  }
  return fits;
}

TEST(PcurveSamples, SpCurvesTurnCornersWhereTheyCrossASpunProfilesCorner) {
  // A spun profile's corner (a knot as many times as its degree) is a crease of the spun surface,
  // as a knot line of a B-surface is: the rim that crosses it twice is fitted broken at each
  // crossing, turning a corner there, within 1e-5 mm, whether the fit may turn corners of its own
  // or not. The body translates.
  const FixtureBody disc = spun_ridge_disc();
  auto file = parse_transmit_file(write_transmit(disc.nodes.spec()));
  ASSERT_TRUE(file.ok()) << file.error().message();
  const Node* node = nullptr;
  for (const Node& n : file->nodes) {
    if (n.type_name() == "SP_CURVE") node = &n;
  }
  ASSERT_NE(node, nullptr);
  const auto sp = read_sp_curve(*file, *node);
  ASSERT_TRUE(sp.ok()) << sp.error().message();
  const auto [lo, hi] = *sp->curve2d.domain();
  EXPECT_EQ(pcurve_crease_crossings(sp->curve2d, sp->surface, lo, hi).size(), 2u);
  EXPECT_EQ(fits_following(*sp, lo, hi).size(), 2u);
  auto step = body_to_step(*file, *node_by_index(*file, disc.body), disc.body);
  EXPECT_TRUE(step.ok()) << step.error().message();
}

// A cubic B-spline surface whose v has the given knots and a control net of zigzag rows,
// straight in u (10 mm).
NurbsSurface v_knotted_patch(std::vector<double> knots_v) {
  const std::size_t count = knots_v.size() - 4;
  std::vector<std::vector<Vec4>> rows(2);
  for (std::size_t j = 0; j < count; ++j) {
    for (int i = 0; i < 2; ++i) rows[i].push_back({10.0 * i, 10.0 * j / (count - 1), (j % 2) * 2.0, 1});
  }
  auto s = NurbsSurface::create(1, 3, {0, 0, 1, 1}, std::move(knots_v), rows);
  if (!s) throw std::runtime_error(s.error().message());
  return std::move(*s);
}

TEST(PcurveSamples, CreasesCountKnotsWithinTheKnotToleranceAsOne) {
  struct Case {
    std::vector<double> knots_v;
    std::size_t crossings;
  };
  const Case cases[] = {{{0, 0, 0, 0, 0.5, 0.5, 0.5, 1, 1, 1, 1}, 1},
                        {{0, 0, 0, 0, 0.5, 0.5, 0.5 + 1e-10, 1, 1, 1, 1}, 1},
                        {{0, 0, 0, 0, 0.5, 0.5 + 1e-10, 0.5 + 1e-10, 1, 1, 1, 1}, 1},
                        {{0, 0, 0, 0, 0.5, 0.5, 0.5 + 2e-9, 1, 1, 1, 1}, 0},
                        {{0, 0, 0, 0, 0.5, 0.5, 1, 1, 1, 1}, 0}};
  const NurbsCurve line = pcurve({{0.1, 0.05}, {0.9, 0.95}});
  for (const Case& c : cases) {
    const Surface s{v_knotted_patch(c.knots_v)};
    const auto crossings = pcurve_crease_crossings(line, s, 0, 1);
    ASSERT_EQ(crossings.size(), c.crossings) << c.knots_v[5] - 0.5;
    // Where the pcurve reaches the run's last knot, at which the span after the run starts.
    if (c.crossings) {
      EXPECT_NEAR(crossings[0], (c.knots_v[6] - 0.05) / 0.9, 1e-12);
    }
  }
}

TEST(PcurveSamples, SpCurvesAcrossAKnotRunOfFullMultiplicityAreBrokenThere) {
  // On the offset, the pcurves along u = 0 and u = 0.5 pass from a round of radius 0.1 into a
  // straight 90 mm at the tripled knot: no cubic spline through that comes within 0.001 mm,
  // split there or not; two splines joined there settle.
  const FixtureBody sheet = offset_crease_sheet();
  auto file = parse_transmit_file(write_transmit(sheet.nodes.spec()));
  ASSERT_TRUE(file.ok()) << file.error().message();
  std::size_t crossing = 0;
  for (const Node& node : file->nodes) {
    if (node.type_name() != "SP_CURVE") continue;
    const auto sp = read_sp_curve(*file, node);
    ASSERT_TRUE(sp.ok()) << sp.error().message();
    const auto [lo, hi] = *sp->curve2d.domain();
    const auto creases = pcurve_crease_crossings(sp->curve2d, sp->surface, lo, hi);
    if (creases.empty()) continue;
    ++crossing;
    ASSERT_EQ(creases.size(), 1u);
    const auto target = [&](double u, double v) { return sp->surface.point_at(u, v); };
    for (const auto& extra : {std::vector<double>{}, creases}) {
      const auto smooth = fit_pcurve(sp->curve2d, target, lo, hi, nullptr, extra);
      ASSERT_FALSE(smooth.ok()) << extra.size();
      EXPECT_TRUE(smooth.error().message().starts_with("no cubic through its points comes within 0.001 mm of it"));
    }
    const auto fits = fits_following(*sp, lo, hi);
    EXPECT_EQ(fits.size(), 2u);
    for (const NurbsCurve& fit : fits) {
      std::size_t joints = 0;
      for (std::size_t k = 4; k + 6 < fit.knots.size(); ++k) joints += fit.knots[k] == fit.knots[k + 2];
      EXPECT_EQ(joints, 1u);
    }
  }
  EXPECT_EQ(crossing, 2u);
}

// A flat strip 10 mm wide along x, its v a cubic along y torn at v = 0.5 (a knot of
// multiplicity 4): the half beyond starts `gap` mm back and `gap` mm higher.
NurbsSurface torn_strip(double gap) {
  std::vector<std::vector<Vec4>> rows(2);
  for (int j = 0; j < 8; ++j) {
    for (int i = 0; i < 2; ++i) rows[i].push_back({10.0 * i, 2.0 * j - (j < 4 ? 0 : 2 + gap), j < 4 ? 0 : gap, 1});
  }
  auto s = NurbsSurface::create(1, 3, {0, 0, 1, 1}, {0, 0, 0, 0, 0.5, 0.5, 0.5, 0.5, 1, 1, 1, 1}, rows);
  if (!s) throw std::runtime_error(s.error().message());
  return std::move(*s);
}

TEST(PcurveSamples, SpCurvesJumpingAcrossACreaseFollowTheOffsetsArcRoundIt) {
  // Round the corner of the offset's base, within its knot run 1.1e-10 wide, the offset's points
  // turn along an arc of its radius, 0.167 mm long. Inside the corner the arc runs back against
  // the curve's way: no fit through the samples either side comes near, broken at the crease or
  // not. Fitted either side and joined along that arc, the fit holds both the samples and the
  // offset's own points within the run. (Outside the corner the arc runs on, and a fit passes it
  // straight within its sag, 1 − cos 4.8°, as it did before.) A surface torn at a knot jumps along
  // no such arc, offset or not: refused, naming the crease.
  struct Case {
    const char* name;
    std::optional<double> corner_offset;  // the offset of offset_corner_sheet, else a torn strip
    std::optional<double> torn_offset;    // the torn strip's offset, none for the strip itself
    const char* refusal;                  // the refusal, none when it fits
  };
  const Case cases[] = {
      {"offset -1 of the corner", -1.0, std::nullopt, nullptr},
      {"torn strip", std::nullopt, std::nullopt,
       "its image jumps 1.414e-1 mm where it crosses its surface's crease at v 0.5, and its surface is no offset"},
      {"offset of the torn strip", std::nullopt, 1.0,
       "its image jumps 1.414e-1 mm where it crosses its surface's crease at v 0.5, and no arc about the offset's "
       "base there joins the two sides"},
  };
  const double run[2] = {0.29531131893653795, 0.29531131904767582};
  for (const Case& c : cases) {
    std::vector<std::pair<Surface, NurbsCurve>> curves;
    if (c.corner_offset) {
      const FixtureBody sheet = offset_corner_sheet(*c.corner_offset);
      auto file = parse_transmit_file(write_transmit(sheet.nodes.spec()));
      ASSERT_TRUE(file.ok()) << file.error().message();
      for (const Node& node : file->nodes) {
        if (node.type_name() != "SP_CURVE") continue;
        auto sp = read_sp_curve(*file, node);
        ASSERT_TRUE(sp.ok()) << sp.error().message();
        if (sp->curve2d.control_points.front().y != sp->curve2d.control_points.back().y) {
          curves.emplace_back(std::move(sp->surface), std::move(sp->curve2d));
        }
      }
      ASSERT_EQ(curves.size(), 2u) << c.name;
    } else {
      Surface strip{torn_strip(0.1)};
      if (c.torn_offset) strip = Surface{Surface::Offset{Owned<Surface>(std::move(strip)), true, *c.torn_offset}};
      curves.emplace_back(std::move(strip), pcurve({{0.5, 0}, {0.5, 1}}));
    }
    for (const auto& [surface, line] : curves) {
      const double lo = line.knots.front(), hi = line.knots.back();
      const auto creases = pcurve_crease_crossings(line, surface, lo, hi);
      ASSERT_EQ(creases.size(), 1u) << c.name;
      const auto target = [&](double u, double v) { return surface.point_at(u, v); };
      const auto broken = fit_pcurve(line, target, lo, hi, nullptr, creases, Corners::Jointed, ExtraBreaks::Joints);
      ASSERT_FALSE(broken.ok()) << c.name;
      EXPECT_TRUE(broken.error().message().starts_with("no cubic through its points comes within 0.001 mm of it"));
      std::vector<Vec3> through;
      const auto fit = fit_sp_curve(surface, line, lo, hi, &through, Corners::Jointed);
      if (c.refusal) {
        ASSERT_FALSE(fit.ok()) << c.name;
        EXPECT_EQ(fit.error().message(), c.refusal);
        continue;
      }
      ASSERT_TRUE(fit.ok()) << c.name << ": " << fit.error().message();
      for (const Vec3& p : through) EXPECT_LE(geometry::project_point_to_curve(*fit, p)->distance, 1e-7) << c.name;
      for (int k = 0; k <= 800; ++k) {
        const auto p = pcurve_point(line, surface, lo + (hi - lo) * k / 800.0);
        ASSERT_TRUE(p.ok());
        EXPECT_LE(geometry::project_point_to_curve(*fit, *p)->distance, 1e-5) << c.name << " " << k;
      }
      const double u = line.control_points.front().x;
      if (u == 0) {
        const auto before = surface.point_at(u, run[0] - 1e-12), after = surface.point_at(u, run[1] + 1e-12);
        EXPECT_NEAR((*after - *before).length(), 0.167, 1e-3) << c.name;
      }
      for (int k = 0; k <= 8; ++k) {
        const auto p = surface.point_at(u, run[0] + (run[1] - run[0]) * k / 8);
        ASSERT_TRUE(p.ok());
        EXPECT_LE(geometry::project_point_to_curve(*fit, *p)->distance, 1e-6) << c.name << " " << k;
      }
    }
  }
}

// ---- snapping ----

NurbsCurve cubic_from(const Vec3& p, const Vec3& q, double w = 1) {
  return nurbs(3, {0, 0, 0, 0, 1, 1, 1, 1},
               {{p.x * w, p.y * w, p.z * w, w}, {1, 5, 0, 1}, {9, 5, 0, 1}, {q.x * w, q.y * w, q.z * w, w}});
}

// A closed curve run from its vertex: the same points on the same parameters (a period on
// before the vertex), starting and ending at the vertex, for a rational circle whose weights at
// the cut differ; nothing for a curve that starts there already or is open.
TEST(ClosedCurveFrom, SamePointsFromTheVertex) {
  const double w = std::sqrt(0.5);
  std::vector<Vec4> points;
  for (int i = 0; i < 9; ++i) {
    const double weight = i % 2 ? w : 1, reach = i % 2 ? std::sqrt(2.0) : 1;
    const double angle = i * kPi / 4;
    points.push_back({weight * reach * 5 * std::cos(angle), weight * reach * 5 * std::sin(angle), weight * 2, weight});
  }
  const NurbsCurve circle = nurbs(2, {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4}, points);
  for (const double t : {0.3, 1.0, 2.5, 3.9}) {
    const Vec3 vertex = *circle.point_at(t);
    const auto from = closed_curve_from(circle, vertex);
    ASSERT_TRUE(from.has_value()) << t;
    const auto [lo, hi] = *from->domain();
    EXPECT_NEAR(lo, t, 1e-7);
    EXPECT_NEAR(hi - lo, 4, 1e-12);
    EXPECT_LE((*from->point_at(lo) - vertex).length(), 1e-7) << t;
    EXPECT_LE((*from->point_at(hi) - vertex).length(), 1e-7) << t;
    for (int k = 0; k <= 40; ++k) {
      const double s = 0.1 * k;
      EXPECT_LE((*from->point_at(s < lo ? s + 4 : s) - *circle.point_at(s)).length(), 1e-9) << t << " " << s;
    }
  }
  EXPECT_FALSE(closed_curve_from(circle, *circle.point_at(0)).has_value());
  const NurbsCurve open = nurbs(1, {0, 0, 1, 1}, {{0, 0, 0, 1}, {10, 0, 0, 1}});
  EXPECT_FALSE(closed_curve_from(open, {5, 0, 0}).has_value());
}

TEST(SnapCurveEnds, BothEndsWithinATenthOfAMillimetre) {
  const Vec3 a{0, 0, 0}, b{10, 0, 0};
  struct Case {
    const char* what;
    Vec3 first, last;
    bool moves;
    bool crossed;
  };
  for (const Case& k : {Case{"0.05 and 0.1 away", {0, 0.05, 0}, {10, 0, 0.1}, true, false},
                        Case{"0.1000001 away", {0, 0.05, 0}, {10, 0, 0.1000001}, false, false},
                        Case{"running from B to A", {10.05, 0, 0}, {0, 0, -0.02}, true, true},
                        Case{"one end far", {0, 3, 0}, {10, 0, 0}, false, false}}) {
    const double w = 2.5;
    const NurbsCurve c = cubic_from(k.first, k.last, w);
    const NurbsCurve snapped = snap_curve_ends(c, {a, b});
    const Vec3 first = *snapped.control_points.front().to_point();
    const Vec3 last = *snapped.control_points.back().to_point();
    if (k.moves) {
      EXPECT_EQ(first, k.crossed ? b : a) << k.what;
      EXPECT_EQ(last, k.crossed ? a : b) << k.what;
    } else {
      EXPECT_EQ(snapped.control_points, c.control_points) << k.what;
    }
    EXPECT_EQ(snapped.control_points.front().w, w) << k.what;
    EXPECT_EQ(snapped.control_points[1], c.control_points[1]) << k.what;
  }
  // Ties pair directly; a single control point is left alone.
  const NurbsCurve tie = snap_curve_ends(cubic_from({5, 0, 0}, {5, 0, 0}), {{5, 0.05, 0}, {5, -0.05, 0}});
  EXPECT_EQ(*tie.control_points.front().to_point(), (Vec3{5, 0.05, 0}));
  NurbsCurve single;
  single.degree = 0;
  single.knots = {0, 1};
  single.control_points = {{1, 1, 1, 1}};
  EXPECT_EQ(snap_curve_ends(single, {a, b}).control_points, single.control_points);
}

// A short fitted curve that runs past its end vertex by more than its last leg: moving the last
// pole alone would turn the curve back (a hook). It is cut at the vertices' nearest points first,
// so it runs from A to B without turning, at either end and whichever way it runs.
TEST(SnapCurveEnds, PastAVertexCutInsteadOfHooked) {
  struct Case {
    const char* what;
    Vec3 a, b;  // the vertices, the first nearer the curve's start
  };
  // Along x from 0 to 0.09 mm with a bulge in y of about 0.001 mm.
  const NurbsCurve c = nurbs(3, {0, 0, 0, 0, 1, 1, 1, 1},
                             {{0, 0, 0, 1}, {0.03, 0.0013, 0, 1}, {0.06, 0.0013, 0, 1}, {0.09, 0, 0, 1}});
  for (const Case& k : {Case{"past the last vertex", {0, 0, 0}, {0.05, 0.001, 0}},
                        Case{"before the first vertex", {0.04, 0.001, 0}, {0.09, 0, 0}},
                        Case{"both, given from B to A", {0.06, 0.001, 0}, {0.035, 0.001, 0}}}) {
    const NurbsCurve snapped = snap_curve_ends(c, {k.a, k.b});
    const auto [lo, hi] = *snapped.domain();
    const Vec3 start = *snapped.point_at(lo), end = *snapped.point_at(hi);
    const Vec3 from = (start - k.a).length() < (start - k.b).length() ? k.a : k.b;
    const Vec3 to = from == k.a ? k.b : k.a;
    EXPECT_EQ(start, from) << k.what;
    EXPECT_EQ(end, to) << k.what;
    double previous = start.x;
    for (int j = 1; j <= 100; ++j) {
      const Vec3 p = *snapped.point_at(lo + (hi - lo) * j / 100);
      EXPECT_GE(p.x, previous - 1e-12) << k.what << " at " << j;
      EXPECT_LE(p.x, std::fmax(from.x, to.x) + 1e-12) << k.what << " at " << j;
      EXPECT_LE(std::fabs(p.y), 0.0012) << k.what << " at " << j;
      previous = p.x;
    }
  }
}

// ---- exact curves ----

// Distance of a point from a decoded line or circle.
double off_curve(const Curve& c, const Vec3& p) {
  if (const auto* line = std::get_if<Curve::Line>(&c.form)) {
    const Vec3 d = p - line->point;
    return (d - d.dot(line->direction) * line->direction).length();
  }
  const auto& circle = std::get<Curve::Circle>(c.form);
  const Vec3 d = p - circle.frame.origin;
  const double h = d.dot(circle.frame.z);
  const Vec3 radial = d - h * circle.frame.z;
  return std::hypot(h, radial.length() - circle.radius);
}

// The curve passes through the surface points of the pcurve and runs the pcurve's way.
void expect_traces(const Curve& c, const Surface& s, const NurbsCurve& pc, const std::string& what) {
  const double scale = 10;
  for (int i = 0; i <= 20; ++i) {
    const double t = i / 20.0;
    const Vec3 uv = *pc.point_at(t);
    const Vec3 p = at(s, uv.x, uv.y);
    EXPECT_LE(off_curve(c, p), 1e-9 * scale) << what << " t " << t;
    if (i == 20) break;
    const Vec3 uv2 = *pc.point_at(t + 0.01);
    const Vec3 ahead = at(s, uv2.x, uv2.y) - p;
    Vec3 tangent;
    if (const auto* line = std::get_if<Curve::Line>(&c.form)) {
      tangent = line->direction;
    } else {
      const auto& circle = std::get<Curve::Circle>(c.form);
      tangent = circle.frame.z.cross(p - circle.frame.origin);
    }
    EXPECT_GT(tangent.dot(ahead), 0) << what << " t " << t << ": the curve runs the other way";
  }
}

TEST(ExactSpCurve, IsoLinesAndParallels) {
  struct Case {
    const char* what;
    Surface surface;
    std::vector<std::pair<double, double>> uv;
    bool line;
    double radius;  // of a circle
  };
  const double u = 0.7;
  const std::vector<Case> cases = {
      {"cylinder, constant u", cylinder(), {{u, -0.002}, {u, 0.001}, {u, 0.004}}, true, 0},
      {"cylinder, constant u, v falling", cylinder(), {{u, 0.004}, {u, 0.001}}, true, 0},
      {"cone, constant u", cone(), {{u, 0.001}, {u, 0.003}}, true, 0},
      {"cone, constant v", cone(), {{0.2, 0.005}, {1.1, 0.005}, {2.5, 0.005}}, false, 4 + 5 * 0.75},
      {"cone, constant v, u falling", cone(), {{2.5, 0.005}, {0.2, 0.005}}, false, 4 + 5 * 0.75},
      {"cylinder, constant v", cylinder(), {{-1, 0.003}, {4, 0.003}}, false, 4},
      {"sphere, meridian", sphere(), {{u, -0.5}, {u, 0.2}, {u, 1.2}}, false, 7},
      {"sphere, meridian, v falling", sphere(), {{u, 1.2}, {u, -0.5}}, false, 7},
      {"sphere, parallel", sphere(), {{0.1, 0.5}, {3, 0.5}}, false, 7 * std::cos(0.5)},
      {"torus, meridian", torus(), {{u, 0}, {u, 2}, {u, 5}}, false, 3},
      {"torus, parallel, u falling", torus(), {{5, 1}, {2, 1}}, false, 10 + 3 * std::cos(1.0)},
      {"u equal within the tolerance", cylinder(), {{u, 0}, {u + 1e-13, 0.003}}, true, 0},
  };
  for (const Case& k : cases) {
    const NurbsCurve pc = pcurve(k.uv);
    const auto curve = exact_sp_curve(k.surface, pc);
    ASSERT_TRUE(curve) << k.what;
    if (k.line) {
      EXPECT_TRUE(std::holds_alternative<Curve::Line>(curve->form)) << k.what;
    } else {
      ASSERT_TRUE(std::holds_alternative<Curve::Circle>(curve->form)) << k.what;
      EXPECT_NEAR(std::get<Curve::Circle>(curve->form).radius, k.radius, 1e-12 * k.radius) << k.what;
    }
    expect_traces(*curve, k.surface, pc, k.what);
  }
}

TEST(ExactSpCurve, NoneWhereNoSimpleCurveFits) {
  struct Case {
    const char* what;
    Surface surface;
    NurbsCurve pc;
  };
  const std::vector<Case> cases = {
      {"all control points coincide", cylinder(), pcurve({{1, 0.002}, {1, 0.002}})},
      {"neither u nor v constant", cylinder(), pcurve({{0, 0}, {1, 0.002}})},
      {"u apart by more than the tolerance", cylinder(), pcurve({{0.7, 0}, {0.7 + 1e-11, 0.003}})},
      {"sphere parallel at the pole", sphere(), pcurve({{0, kPi / 2}, {2, kPi / 2}})},
      {"torus of no minor radius", Surface{Surface::Torus{kWorld, 10, 0}}, pcurve({{1, 0}, {1, 2}})},
      {"B-spline surface", Surface{nurbs_patch()}, pcurve({{0.5, 0}, {0.5, 1}})},
  };
  for (const Case& k : cases) EXPECT_FALSE(exact_sp_curve(k.surface, k.pc)) << k.what;
}

TEST(ExactSpCurve, PcurvesOnAPlaneKeepTheirKnotsAndWeights) {
  const NurbsCurve pc = pcurve({{0, 0}, {0.003, 0.001}, {0.002, -0.004}, {0.005, 0}}, {1, 0.5, 2, 1});
  const Surface s = plane(kTilted);
  const auto curve = exact_sp_curve(s, pc);
  ASSERT_TRUE(curve);
  const auto& mapped = std::get<Curve::Nurbs>(curve->form);
  EXPECT_EQ(mapped.degree, pc.degree);
  EXPECT_EQ(mapped.knots, pc.knots);
  EXPECT_EQ(mapped.control_points, plane_to_space(kTilted, pc.control_points));
  for (int i = 0; i <= 10; ++i) {
    const Vec3 uv = *pc.point_at(i / 10.0);
    EXPECT_LE((*mapped.point_at(i / 10.0) - at(s, uv.x, uv.y)).length(), 1e-9 * 5) << i;
  }
}

// ---- the curve writer's SP_CURVE route ----

struct Built {
  NodeBuilder nodes;
  std::uint32_t curve = 0;
};

struct Written {
  Result<CurveNodeResult> result;
  std::string text;
  std::uint64_t approximations;
};

Written write(const NodeBuilder& nodes, std::uint32_t curve, std::optional<std::pair<double, double>> range = {},
              std::optional<PointPair> edge_ends = {}) {
  const TransmitFile file = parse_built(nodes);
  BodyWriter writer(file, std::nullopt);
  writer.edge_ends = edge_ends;
  auto result = write_curve_node(writer, *node_by_index(file, curve), 0, range);
  return {std::move(result), writer.entity_text, writer.approximation_count};
}

constexpr std::uint16_t kSpCurveCode = 137, kBlendedEdgeCode = 56;

TEST(SpCurveRoute, ErrorTexts) {
  NodeBuilder n(7);
  BrepBuilder s(n);
  const auto plane_node = s.plane({0, 0, 0}, {0, 0, 1}, {1, 0, 0});
  const auto line_node = s.line({0, 0, 0}, {1, 0, 0});
  const auto two_d = n.b_curve({.degree = 1, .vertices = {0, 0, 1, 1}, .dimension = 2, .knots = {0, 1}, .multiplicities = {2, 2}});
  const auto blend = n.add(kBlendedEdgeCode, {{"node_id", integer(33)}});
  const auto no_surface = n.add(kSpCurveCode, {{"b_curve", pointer(two_d)}, {"node_id", integer(41)}});
  const auto no_curve = n.add(kSpCurveCode, {{"surface", pointer(plane_node)}});
  const auto line_as_2d = n.add(kSpCurveCode, {{"surface", pointer(plane_node)}, {"b_curve", pointer(line_node)}});
  const auto on_blend = n.add(kSpCurveCode, {{"surface", pointer(blend)}, {"b_curve", pointer(two_d)}});
  EXPECT_EQ(write(n, no_surface).result.error().message(), "an SP-curve has no surface");
  EXPECT_EQ(write(n, no_curve).result.error().message(), "an SP-curve has no 2D curve");
  EXPECT_EQ(write(n, line_as_2d).result.error().message(), "an SP-curve's 2D curve is a LINE, not a B-curve");
  // Outside the spine retry an SP-curve on a blend takes the ordinary route and fails there.
  EXPECT_EQ(write(n, on_blend).result.error().message(),
            "surface 33 is a BLENDED_EDGE, which is not read yet");
  const TransmitFile file = parse_built(n);
  const Node& node = *node_by_index(file, no_surface);
  EXPECT_EQ(sp_curve_error(node, xt_error("x")).message(), "SP-curve 41: x");
  EXPECT_EQ(blend_sp_curve_error(node, 9, xt_error("x")).message(), "SP-curve 41 on blend 9: x");
  EXPECT_EQ(blend_spine_error(9, xt_error("x")).message(), "blend 9: spine: x");
}

// An open quadratic pcurve on the world plane from (0, 0) to (0.004, 0) m, knots 0, 0.5, 1.
Built open_plane_sp_curve() {
  Built b;
  BrepBuilder s(b.nodes);
  const auto p = s.plane({0, 0, 0}, {0, 0, 1}, {1, 0, 0});
  b.curve = s.sp_curve(p, nurbs(2, {0, 0, 0, 0.5, 1, 1, 1},
                                {{0, 0, 0, 1}, {0.001, 0.002, 0, 1}, {0.003, 0.002, 0, 1}, {0.004, 0, 0, 1}}));
  return b;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(SpCurveRoute, PlanePcurvesAreWrittenExactlyAndUncounted) {
  const Built b = open_plane_sp_curve();
  const auto whole = write(b.nodes, b.curve);
  ASSERT_TRUE(whole.result.ok()) << whole.result.error().message();
  EXPECT_EQ(whole.approximations, 0u);
  EXPECT_NE(whole.text.find("B_SPLINE_CURVE_WITH_KNOTS('',2,(#1,#2,#3,#4),.UNSPECIFIED.,.F.,.F.,(3,1,3),(0.E0,5.E-1,1.E0)"),
            std::string::npos)
      << whole.text;
  EXPECT_EQ(whole.result->closing_point, (Vec3{0, 0, 0}));

  // Trimmed with the edge's ends: cut to the range and snapped onto the ends.
  const PointPair ends{{1.05, 1.45, 0}, {3.6, 0.8, 0}};  // the cut runs (1, 1.5) to (3.6, 0.72)
  const auto cut = write(b.nodes, b.curve, std::pair{0.25, 0.9}, ends);
  ASSERT_TRUE(cut.result.ok());
  EXPECT_EQ(cut.result->closing_point, (Vec3{0, 0, 0})) << "the closing point is the whole pcurve's start";
  EXPECT_NE(cut.text.find("CARTESIAN_POINT('',(1.05E0,1.45E0,0.E0))"), std::string::npos) << cut.text;
  EXPECT_NE(cut.text.find("CARTESIAN_POINT('',(3.6E0,8.E-1,0.E0))"), std::string::npos) << cut.text;
  EXPECT_EQ(count(cut.text, "(0.E0,5.E-1,1.E0)"), 0u) << "cut to [0.25, 0.9]";

  // Trimmed without ends: the whole pcurve.
  const auto no_ends = write(b.nodes, b.curve, std::pair{0.25, 0.9});
  EXPECT_EQ(no_ends.text, whole.text);
  // A range that clips to at most 1e-9 of the domain: the whole pcurve.
  const auto sliver = write(b.nodes, b.curve, std::pair{0.5, 0.5 + 1e-10}, ends);
  EXPECT_EQ(sliver.text, whole.text);
}

TEST(SpCurveRoute, ClosedPcurvesIgnoreTheRange) {
  Built b;
  BrepBuilder s(b.nodes);
  const auto p = s.plane({0, 0, 0}, {0, 0, 1}, {1, 0, 0});
  NurbsCurve circle = nurbs_circle();  // radius 10 about the origin: 10 m on the plane
  b.curve = s.sp_curve(p, circle);
  const auto whole = write(b.nodes, b.curve);
  const auto trimmed = write(b.nodes, b.curve, std::pair{0.1, 0.6}, PointPair{{1, 0, 0}, {0, 1, 0}});
  ASSERT_TRUE(trimmed.result.ok());
  EXPECT_EQ(trimmed.text, whole.text);
  EXPECT_EQ(trimmed.result->closing_point, (Vec3{10000, 0, 0}));
}

// A closed pcurve on a plane (a circle of radius 10 m, anticlockwise from +x) given whole to an
// edge between two of its points: the edge is written as its stretch from its start the curve's
// way round to its end, across the curve's start or not, from it or to it. Without the edge's
// ends in the curve's order its stretch cannot be placed, and the closed curve left whole for it
// is the body's fault.
TEST(SpCurveRoute, ClosedPcurvesGivenWholeAreCutToTheirEdgesStretch) {
  Built b;
  BrepBuilder s(b.nodes);
  b.curve = s.sp_curve(s.plane({0, 0, 0}, {0, 0, 1}, {1, 0, 0}), nurbs_circle());
  const TransmitFile file = parse_built(b.nodes);
  const auto on_circle = [](double angle) { return Vec3{10000 * std::cos(angle), 10000 * std::sin(angle), 0}; };
  const double pi = std::numbers::pi;
  const std::pair<double, double> stretches[] = {{0.5, 2.5}, {4, 1}, {0, pi}, {pi, 0}, {5.5, 0.2}};
  for (const auto& [from, to] : stretches) {
    BodyWriter writer(file, std::nullopt);
    writer.edge_ends = writer.curve_ends = PointPair{on_circle(from), on_circle(to)};
    auto result = write_curve_node(writer, *node_by_index(file, b.curve), 0, std::nullopt);
    ASSERT_TRUE(result.ok()) << from << " " << to;
    EXPECT_FALSE(writer.fault) << *writer.fault;
    const Curve& written = writer.curve_geometry.at(result->entity);
    const auto domain = written.domain();
    ASSERT_TRUE(domain);
    EXPECT_LE((*written.point_at(domain->first) - on_circle(from)).length(), 1e-6) << from << " " << to;
    EXPECT_LE((*written.point_at(domain->second) - on_circle(to)).length(), 1e-6) << from << " " << to;
    const double middle = (from + (to > from ? to : to + 2 * pi)) / 2;
    const auto t = written.closest_parameter(false, false, PointDistance{on_circle(middle)});
    ASSERT_TRUE(t);
    EXPECT_LE((*written.point_at(*t) - on_circle(middle)).length(), 1e-6) << from << " " << to;
  }
  BodyWriter writer(file, std::nullopt);
  writer.edge_ends = PointPair{on_circle(0.5), on_circle(2.5)};
  ASSERT_TRUE(write_curve_node(writer, *node_by_index(file, b.curve), 0, std::nullopt).ok());
  ASSERT_TRUE(writer.fault);
  EXPECT_TRUE(writer.fault->starts_with("a closed curve is given whole to the edge between")) << *writer.fault;
}

TEST(SpCurveRoute, IsoLinesBecomeLinesAndCircles) {
  Built b;
  BrepBuilder s(b.nodes);
  const auto cyl = s.cylinder({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 5);
  const auto seam = s.sp_curve(cyl, pcurve({{0, 0}, {0, 0.012}}));
  const auto ring = s.sp_curve(cyl, pcurve({{0, 0.012}, {2 * kPi, 0.012}}));
  const auto line = write(b.nodes, seam);
  ASSERT_TRUE(line.result.ok());
  EXPECT_NE(line.text.find("LINE('',#1,#3)"), std::string::npos) << line.text;
  EXPECT_NE(line.text.find("DIRECTION('',(0.E0,0.E0,1.E0))"), std::string::npos) << line.text;
  EXPECT_EQ(line.result->closing_point, (Vec3{5, 0, 0}));
  const auto circle = write(b.nodes, ring);
  ASSERT_TRUE(circle.result.ok());
  EXPECT_NE(circle.text.find("CIRCLE('',#4,5.E0)"), std::string::npos) << circle.text;
  EXPECT_NE(circle.text.find("CARTESIAN_POINT('',(0.E0,0.E0,1.2E1))"), std::string::npos) << circle.text;
  EXPECT_EQ(line.approximations + circle.approximations, 0u);
}

TEST(SpCurveRoute, OtherPcurvesAreFittedAndCounted) {
  Built b;
  BrepBuilder s(b.nodes);
  const auto patch = s.bilinear({0, 0, 0}, {10, 0, 0}, {10, 10, 5}, {0, 10, 0});
  const NurbsCurve diagonal = pcurve({{0.1, 0.1}, {0.5, 0.3}, {0.9, 0.8}});
  b.curve = s.sp_curve(patch, diagonal);
  const auto whole = write(b.nodes, b.curve);
  ASSERT_TRUE(whole.result.ok()) << whole.result.error().message();
  EXPECT_EQ(whole.approximations, 1u);
  EXPECT_EQ(count(whole.text, "B_SPLINE_CURVE_WITH_KNOTS('',3,"), 1u) << whole.text;
  const TransmitFile file = parse_built(b.nodes);
  const auto sp = read_sp_curve(file, *node_by_index(file, b.curve));
  ASSERT_TRUE(sp.ok());
  EXPECT_EQ(whole.result->closing_point, *pcurve_point(sp->curve2d, sp->surface, 0));

  // Trimmed with the edge's ends: fitted over the range, from the range's start, snapped.
  const Vec3 start = *pcurve_point(sp->curve2d, sp->surface, 0.25);
  const Vec3 end = *pcurve_point(sp->curve2d, sp->surface, 0.75);
  const PointPair ends{end + Vec3{0.05, 0, 0}, start + Vec3{0, 0.05, 0}};  // in the other order
  const auto cut = write(b.nodes, b.curve, std::pair{0.25, 0.75}, ends);
  ASSERT_TRUE(cut.result.ok()) << cut.result.error().message();
  EXPECT_EQ(cut.approximations, 1u);
  EXPECT_EQ(cut.result->closing_point, start);
  const auto point_text = [](const Vec3& p) {
    return "CARTESIAN_POINT('',(" + format_step_real(p.x) + "," + format_step_real(p.y) + "," + format_step_real(p.z) +
           "))";
  };
  EXPECT_NE(cut.text.find(point_text(ends.second)), std::string::npos) << "the fit's start snapped onto its vertex";
  EXPECT_NE(cut.text.find(point_text(ends.first)), std::string::npos) << "the fit's end snapped onto its vertex";
}

TEST(SpCurveRoute, FitFailuresNameTheSpCurve) {
  Built b;
  BrepBuilder s(b.nodes);
  const auto cyl = s.cylinder({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 5);
  // All control points at one (u, v): no iso-line, and no two distinct points to fit.
  b.curve = s.sp_curve(cyl, pcurve({{1, 0.002}, {1, 0.002}, {1, 0.002}}));
  b.nodes.set(b.curve, "node_id", integer(88));
  const auto written = write(b.nodes, b.curve);
  ASSERT_FALSE(written.result.ok());
  EXPECT_EQ(written.result.error().message(), "SP-curve 88: a fitted curve has fewer than two distinct points");
  EXPECT_EQ(written.approximations, 0u);
}

// Bad data inside SP-curve bodies (knots, coordinates, weights, radii and placements replaced by
// hostile numbers in the text form): each body translates or fails with a text, quickly.
TEST(SpCurveRoute, HostileNumbersInSpCurveBodiesFailCleanly) {
  std::mt19937_64 rng(2323);
  const std::vector<std::string> hostile = {"0", "-1", "1e300", "-1e300", "1e-300", "3", "65536", "2147483647",
                                            "0.5", "-0", "1e-13", "7", "nan", "inf"};
  std::size_t translated = 0, failed = 0;
  for (const FixtureBody& fixture : fixture_bodies()) {
    if (fixture.name.find("SP-curve") == std::string::npos) continue;
    const auto bytes = write_transmit(fixture.nodes.spec(Form::Text));
    const std::string text(bytes.begin(), bytes.end());
    // The spans of number tokens: a digit or sign after a blank, and what may follow in a number.
    std::vector<std::pair<std::size_t, std::size_t>> numbers;
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (text[i - 1] != ' ' || !(std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '-')) continue;
      std::size_t end = i + 1;
      while (end < text.size() && std::strchr("0123456789.eE+-", text[end])) ++end;
      // Reals only (counts and pointers would mostly break the framing instead).
      if (text.substr(i, end - i).find_first_of(".eE") != std::string::npos) numbers.emplace_back(i, end - i);
    }
    ASSERT_FALSE(numbers.empty());
    for (int round = 0; round < 40; ++round) {
      std::string mutated = text;
      for (int k = 0; k < 3; ++k) {
        const auto [at, length] = numbers[rng() % numbers.size()];
        if (at + length <= mutated.size()) mutated.replace(at, length, hostile[rng() % hostile.size()]);
      }
      auto file = parse_transmit_file(std::span(reinterpret_cast<const std::uint8_t*>(mutated.data()), mutated.size()));
      if (!file) continue;
      const Node* body = node_by_index(*file, fixture.body);
      if (!body || body->type_name() != "BODY") continue;
      const auto started = std::chrono::steady_clock::now();
      auto step = body_to_step(*file, *body, fixture.body);
      translated += step.ok();
      failed += !step.ok();
      if (!step) {
        EXPECT_FALSE(step.error().message().empty());
      }
      // A guard against hangs, not a speed test: sanitizer builds run several times slower.
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120)) << fixture.name << " " << round;
    }
  }
  std::cout << "[ mutated  ] " << translated << " translated, " << failed << " failed with a text\n";
  EXPECT_GT(failed, 0u);
}

}  // namespace
}  // namespace tessora::xt
