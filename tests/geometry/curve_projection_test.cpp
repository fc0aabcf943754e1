#include "geometry/curve_projection.hpp"

#include <GeomAPI_ProjectPointOnCurve.hxx>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <random>
#include <thread>

#include "brute_force.hpp"
#include "fixtures.hpp"
#include "geometry/interpolate.hpp"
#include "random_nurbs.hpp"
#include "scoped_env.hpp"
#include "vec_checks.hpp"

namespace tessora::geometry {
namespace {

using testing::segment;
using testing::ScopedEnv;

bool same_bits(const CurveProjection& a, const CurveProjection& b) {
  const auto eq = [](double x, double y) { return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y); };
  return eq(a.t, b.t) && eq(a.point.x, b.point.x) && eq(a.point.y, b.point.y) && eq(a.point.z, b.point.z) &&
         eq(a.distance, b.distance);
}

// The curve's control points' largest coordinate, at least 1.
double curve_scale(const NurbsCurve& c) {
  double s = 1;
  for (const Vec4& p : c.control_points) s = std::max({s, std::fabs(p.x / p.w), std::fabs(p.y / p.w), std::fabs(p.z / p.w)});
  return s;
}

// Open CASCADE's nearest orthogonal projection, or an end of the curve when that is nearer (its
// projection reports only extrema).
double occt_distance(const Handle(Geom_BSplineCurve) & occt, const Vec3& q) {
  const gp_Pnt p(q.x, q.y, q.z);
  double best = std::min(p.Distance(occt->StartPoint()), p.Distance(occt->EndPoint()));
  GeomAPI_ProjectPointOnCurve projector(p, occt);
  if (projector.NbPoints() > 0) best = std::min(best, projector.LowerDistance());
  return best;
}

// Random rational curves of degrees 1 to 9, points near and far: never farther than dense brute
// force or Open CASCADE by more than 1e-9 of the curve's scale, and the result is consistent.
TEST(ProjectPointToCurve, NeverWorseThanBruteForceOrOpenCascade) {
  ScopedEnv env;
  std::mt19937_64 rng(51);
  std::uniform_real_distribution<double> near(-12.0, 12.0), far(-200.0, 200.0);
  for (std::size_t degree = 1; degree <= 9; ++degree) {
    for (int trial = 0; trial < 6; ++trial) {
      const std::size_t spans = 1 + static_cast<std::size_t>(rng() % 6);
      NurbsCurve curve = testing::random_curve(rng, degree, spans, trial % 3 != 0);
      ASSERT_TRUE(curve.validate());
      const Handle(Geom_BSplineCurve) occt = testing::to_occt(curve);
      const double scale = curve_scale(curve);
      for (int k = 0; k < 12; ++k) {
        auto& dist = k < 9 ? near : far;
        const Vec3 q{dist(rng), dist(rng), dist(rng)};
        auto got = project_point_to_curve(curve, q);
        ASSERT_TRUE(got) << got.error().message();
        const auto [lo, hi] = *curve.domain();
        EXPECT_GE(got->t, lo);
        EXPECT_LE(got->t, hi);
        EXPECT_EQ(got->distance, (got->point - q).length());
        testing::expect_vec_near(got->point, *curve.point_at(got->t), 0);
        const auto brute = testing::brute_force_on_curve(curve, q);
        EXPECT_LE(got->distance, brute.distance + 1e-9 * scale) << "degree " << degree << " trial " << trial;
        EXPECT_LE(got->distance, occt_distance(occt, q) + 1e-9 * scale) << "degree " << degree << " trial " << trial;
      }
    }
  }
}

TEST(ProjectPointToCurve, SwitchesOfTheCachesChangeNoBit) {
  std::mt19937_64 rng(52);
  std::vector<NurbsCurve> curves = {segment({0, 0, 0}, {3, 1, 2}), segment({-1, 2, 0}, {-1, 2, 5})};
  for (std::size_t degree = 1; degree <= 5; ++degree) curves.push_back(testing::random_curve(rng, degree, 4, true));
  std::vector<Vec3> points;
  std::uniform_real_distribution<double> c(-15.0, 15.0);
  for (int i = 0; i < 10; ++i) points.push_back({c(rng), c(rng), c(rng)});

  const auto run_all = [&] {
    std::vector<CurveProjection> out;
    for (int pass = 0; pass < 2; ++pass) {  // the second pass meets filled caches
      for (const NurbsCurve& curve : curves) {
        for (const Vec3& q : points) out.push_back(*project_point_to_curve(curve, q));
      }
    }
    return out;
  };
  std::vector<CurveProjection> reference;
  {
    ScopedEnv env;
    detail::clear_curve_projection_caches();
    reference = run_all();
    EXPECT_GT(detail::projection_memo_entries(), 0u);
    EXPECT_GT(detail::curve_sample_cache_entries(), 0u);
  }
  for (auto [name, value] : {std::pair{"VOREL_PROJECTION_MEMO", "0"}, {"VOREL_CURVE_PROJECTION_SEEDS", "off"}}) {
    ScopedEnv env{{name, value}};
    detail::clear_curve_projection_caches();
    const auto got = run_all();
    ASSERT_EQ(got.size(), reference.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(same_bits(got[i], reference[i])) << name << " " << i;
    if (std::string(name) == "VOREL_PROJECTION_MEMO") {
      EXPECT_EQ(detail::projection_memo_entries(), 0u);
    } else {
      EXPECT_EQ(detail::curve_sample_cache_entries(), 0u);
    }
  }
}

TEST(ProjectPointToCurve, MemoAnswersARepeatedSegmentWithoutSearching) {
  ScopedEnv env;
  detail::clear_curve_projection_caches();
  const NurbsCurve line = segment({0, 0, 0}, {2, 0, 0});
  NurbsCurve first = line;
  first.validated = false;
  auto a = project_point_to_curve(first, {1, 1, 0});
  ASSERT_TRUE(a);
  EXPECT_TRUE(first.validated);
  EXPECT_DOUBLE_EQ(a->t, 0.5);
  EXPECT_DOUBLE_EQ(a->distance, 1);
  // The same bits again: answered from the memo, so the fresh copy is not even validated.
  NurbsCurve again = line;
  again.validated = false;
  auto b = project_point_to_curve(again, {1, 1, 0});
  ASSERT_TRUE(b);
  EXPECT_FALSE(again.validated);
  EXPECT_TRUE(same_bits(*a, *b));
  EXPECT_EQ(detail::projection_memo_entries(), 1u);
  // A zero of the other sign is another key.
  (void)project_point_to_curve(line, {1, 1, -0.0});
  EXPECT_EQ(detail::projection_memo_entries(), 2u);
  // Invalid curves are reported and never stored.
  NurbsCurve bad = line;
  bad.validated = false;
  bad.control_points[1].w = 0;
  EXPECT_EQ(project_point_to_curve(bad, {1, 1, 0}).error().message(),
            "NurbsCurve: control points must be finite with positive weights");
  EXPECT_EQ(detail::projection_memo_entries(), 2u);
}

TEST(ProjectPointToCurve, MemoIsEmptiedBeforeItsFourThousandNinetySeventhEntry) {
  ScopedEnv env;
  detail::clear_curve_projection_caches();
  const NurbsCurve line = segment({0, 0, 0}, {1, 0, 0});
  for (int i = 0; i < 4096; ++i) (void)project_point_to_curve(line, {0.5, static_cast<double>(i), 0});
  EXPECT_EQ(detail::projection_memo_entries(), 4096u);
  (void)project_point_to_curve(line, {0.5, 1e6, 0});
  EXPECT_EQ(detail::projection_memo_entries(), 1u);
}

// A degree-1 polyline of `points` control points on [0, 1].
NurbsCurve polyline(std::size_t points) {
  std::vector<double> knots = {0, 0};
  for (std::size_t i = 1; i + 1 < points; ++i) knots.push_back(static_cast<double>(i) / static_cast<double>(points - 1));
  knots.insert(knots.end(), {1, 1});
  std::vector<Vec4> control(points);
  for (std::size_t i = 0; i < points; ++i) control[i] = {static_cast<double>(i), std::sin(0.01 * static_cast<double>(i)), 0, 1};
  return *NurbsCurve::create(1, std::move(knots), std::move(control));
}

TEST(ProjectPointToCurve, SampleCacheLimits) {
  ScopedEnv env;
  detail::clear_curve_projection_caches();
  // (knots + 1) × 5 samples per span above 262,144: never cached.
  const NurbsCurve huge = polyline(52428);  // 52,430 knots
  ASSERT_TRUE(project_point_to_curve(huge, {100, 5, 0}));
  EXPECT_EQ(detail::curve_sample_cache_entries(), 0u);
  // Three curves of 100,000 samples: the third store would pass the budget and empties first.
  const NurbsCurve a = polyline(20001), b = polyline(20002), c = polyline(20003);
  const std::size_t per_curve = 20000 * 5;
  (void)project_point_to_curve(a, {3, 4, 5});
  (void)project_point_to_curve(b, {3, 4, 5});
  EXPECT_EQ(detail::curve_sample_cache_entries(), 2u);
  EXPECT_EQ(detail::curve_sample_cache_total(), 2 * per_curve + 5);
  (void)project_point_to_curve(c, {3, 4, 5});
  EXPECT_EQ(detail::curve_sample_cache_entries(), 1u);
  EXPECT_EQ(detail::curve_sample_cache_total(), per_curve + 10);
  // More than 4095 entries: emptied before the next store.
  detail::clear_curve_projection_caches();
  for (int i = 0; i < 4096; ++i) {
    NurbsCurve quad = *NurbsCurve::create(2, {0, 0, 0, 1, 1, 1}, {{0, 0, 0, 1}, {1, static_cast<double>(i), 0, 1}, {2, 0, 0, 1}});
    (void)project_point_to_curve(quad, {1, 1, 1});
  }
  EXPECT_EQ(detail::curve_sample_cache_entries(), 4096u);
  (void)project_point_to_curve(polyline(5), {1, 1, 1});
  EXPECT_EQ(detail::curve_sample_cache_entries(), 1u);
}

TEST(ProjectPointToCurve, PointsBeyondAnOpenCurveGoToItsEnds) {
  ScopedEnv env;
  const NurbsCurve arc = *makeArc({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 2, 0, std::numbers::pi / 2);
  auto before = project_point_to_curve(arc, {3, -5, 0});
  ASSERT_TRUE(before);
  EXPECT_EQ(before->t, 0);
  auto after = project_point_to_curve(arc, {-5, 3, 1});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->t, 1);
  const NurbsCurve line = segment({0, 0, 0}, {1, 0, 0});
  EXPECT_EQ(project_point_to_curve(line, {-3, 1, 0})->t, 0);
  EXPECT_EQ(project_point_to_curve(line, {4, 0, 1})->t, 1);
}

TEST(ProjectPointToCurve, NewtonWrapsAcrossTheSeamOfAClosedCurve) {
  ScopedEnv env;
  const NurbsCurve circle = *makeArc({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, 0, 2 * std::numbers::pi);
  // Just before the seam: the samples at t = 0 and t = 1 are one point, the first one wins, and
  // Newton has to step below 0 to reach the foot.
  for (double angle : {-0.01, -0.2, 0.01}) {
    const Vec3 q{2 * std::cos(angle), 2 * std::sin(angle), 0.5};
    auto got = project_point_to_curve(circle, q);
    ASSERT_TRUE(got);
    EXPECT_NEAR(got->distance, std::hypot(1.0, 0.5), 1e-12) << angle;
    // Newton stops on a relative gradient of 1e-10: the distance is exact, the foot good to 1e-8.
    testing::expect_vec_near(got->point, {std::cos(angle), std::sin(angle), 0}, 1e-8);
    if (angle < 0) {
      EXPECT_GT(got->t, 0.9);
    }
  }
  CurveNewtonResult result = *curve_newton(circle, {2 * std::cos(-0.2), 2 * std::sin(-0.2), 0}, 0, 0, 1,
                                           CurveNewtonSettings::standard(0, 1, true));
  EXPECT_GT(result.best_t, 0.9);
  CurveNewtonResult clamped = *curve_newton(circle, {2 * std::cos(-0.2), 2 * std::sin(-0.2), 0}, 0, 0, 1,
                                            CurveNewtonSettings::standard(0, 1, false));
  EXPECT_EQ(clamped.best_t, 0);
}

// A polyline whose first long segment passes 1 below the point between two samples, while the
// best sample is the end of a segment that returns to 5 above it: Newton from that sample
// settles on the returning segment, and only the witness finds the foot on the first one.
TEST(ProjectPointToCurve, WitnessFindsTheApproachBetweenSamples) {
  const NurbsCurve hairpin = *NurbsCurve::create(1, {0, 0, 0.5, 1, 1},
                                                 {{0, 0, 0, 1}, {100, 0, 0, 1}, {12.5, 6, 0, 1}});
  const Vec3 q{12.5, 1, 0};
  {
    ScopedEnv env;
    auto found = project_point_to_curve(hairpin, q);
    ASSERT_TRUE(found);
    EXPECT_NEAR(found->distance, 1, 1e-12);
    EXPECT_NEAR(found->t, 0.0625, 1e-9);
  }
  for (const char* off : {"0", "off", "false"}) {
    ScopedEnv env{{"VOREL_PROJECTION_WITNESS", off}};
    auto missed = project_point_to_curve(hairpin, q);
    ASSERT_TRUE(missed);
    EXPECT_GT(missed->distance, 4);
    EXPECT_GT(missed->t, 0.5);
  }
}

// Cases the witness of the first search missed: the samples were right, but Newton from the
// best one went elsewhere, or the curve dipped between two samples, and the polyline's
// nearest chord was no more than twice as close as the point found.
TEST(ProjectPointToCurve, FindsMinimaTheBestSampleDoesNotLeadTo) {
  ScopedEnv env;
  struct Case {
    NurbsCurve curve;
    Vec3 q;
    double distance;
  };
  const std::vector<Case> cases = {
      // A rational polyline: the minimum lies on the last segment, the best sample at the start.
      {*NurbsCurve::create(1, {0.0, 0.0, 0.25535154979018465, 0.27813833817206396, 0.9099499840992062,
                               0.9279226197304656, 1.0, 1.0},
                           {{5.055587120077479, -1.406771222100865, 0.4992526610883764, 1.1711879929218405},
                            {8.766627071139647, -2.6892992793638895, 3.3123222119322975, 1.0571535214861005},
                            {-1.0510771252142537, -8.946180075175329, 8.352484464479884, 1.7802308985925483},
                            {-3.1682402621584673, 4.444350611799915, 9.373201486408876, 1.2622289271274367},
                            {-13.745070090577386, -12.594269765260943, -10.837479410330479, 1.6754373066379842},
                            {3.4604697133075177, -3.05619113440923, -1.9891582576657805, 0.534297882169173}}),
       {2.7660041761217702, -2.7436285609381592, -3.1884186328145123}, 3.5883335644643513},
      // A rational quadratic whose squared distance is concave at the best sample: the plain
      // Newton step climbs away from the minimum.
      {*NurbsCurve::create(2, {0, 0, 0, 1, 1, 1},
                           {{-13.62111326170688, -7.153957615035102, 7.871422039668337, 1.7955880423522417},
                            {5.62891963520655, -14.07815612661257, 14.818288834034716, 1.8242942270969793},
                            {-3.3616330114692485, -2.108337886884107, -4.728733449861117, 0.7797608646690359}}),
       {2.9249624853056062, 1.7863048598732103, -1.8130709218471424}, 7.8596891888850164},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto got = project_point_to_curve(cases[i].curve, cases[i].q);
    ASSERT_TRUE(got);
    EXPECT_NEAR(got->distance, cases[i].distance, 1e-9) << i;
  }
}

TEST(CurveNewton, EdgeCases) {
  const NurbsCurve line = segment({0, 0, 0}, {1, 0, 0});
  CurveNewtonSettings none = CurveNewtonSettings::standard(0, 1, false);
  none.max_iterations = 0;
  const CurveNewtonResult idle = *curve_newton(line, {0.3, 1, 0}, 0.7, 0, 1, none);
  EXPECT_EQ(idle.t, 0.7);
  EXPECT_EQ(idle.best_t, 0.7);
  EXPECT_EQ(idle.best_d2, INFINITY);
  // A point on the curve stops at once, with the evaluated iterate.
  const CurveNewtonResult on = *curve_newton(line, {0.25, 0, 0}, 0.25, 0, 1, CurveNewtonSettings::standard(0, 1, false));
  EXPECT_EQ(on.t, 0.25);
  EXPECT_EQ(on.best_d2, 0);
  EXPECT_EQ(*golden_section_search(line, {0.3, 1, 0}, 0.5, 0.5), 0.5);
  EXPECT_EQ(*golden_section_search(line, {0.3, 1, 0}, 0.6, 0.2), 0.6);
  // The squared distance is flat to rounding within about 1e-8 of its minimum.
  EXPECT_NEAR(*golden_section_search(line, {0.3, 1, 0}, 0, 1), 0.3, 1e-7);
}

TEST(ProjectPointToCurve, NonFiniteQueriesEndInBoundedTime) {
  ScopedEnv env;
  std::mt19937_64 rng(53);
  const NurbsCurve curve = testing::random_curve(rng, 3, 5, true);
  for (const Vec3& q : {Vec3{NAN, 0, 0}, Vec3{INFINITY, 1, 2}, Vec3{-INFINITY, NAN, INFINITY}}) {
    auto got = project_point_to_curve(curve, q);
    ASSERT_TRUE(got);
    EXPECT_FALSE(std::isfinite(got->distance));
  }
}

// Curves that make the searches work: long ones with many spans, closed ones, ones that pass close
// by themselves, far from the origin and tiny.
std::vector<NurbsCurve> hard_curves(std::mt19937_64& rng) {
  std::vector<NurbsCurve> curves;
  for (std::size_t degree = 1; degree <= 5; ++degree) {
    curves.push_back(testing::random_curve(rng, degree, 3 + 11 * degree, degree % 2 == 0));
  }
  const auto through = [&](std::size_t n, auto&& f) {
    std::vector<Vec3> points;
    std::vector<double> parameters;
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / static_cast<double>(n - 1);
      points.push_back(f(t));
      parameters.push_back(t);
    }
    curves.push_back(*interpolate_curve(points, 3, parameters));
  };
  // A tight helix whose turns lie 0.01 apart, a figure eight that crosses itself, a closed
  // circle, a curve 1e5 from the origin and one a micrometre long.
  through(400, [](double t) { return Vec3{5 * std::cos(60 * t), 5 * std::sin(60 * t), 0.1 * t}; });
  through(120, [](double t) { return Vec3{10 * std::sin(2 * std::numbers::pi * t), 5 * std::sin(4 * std::numbers::pi * t), 0}; });
  through(65, [](double t) { return Vec3{7 * std::cos(2 * std::numbers::pi * t), 7 * std::sin(2 * std::numbers::pi * t), 1}; });
  through(50, [](double t) { return Vec3{1e5 + 3 * t, -2e5 + std::sin(9 * t), 1e5 * 0 + t * t}; });
  through(30, [](double t) { return Vec3{1e-3 * t, 1e-3 * t * t, 1e-3 * std::sin(5 * t)}; });
  // A degree-1 polyline that doubles back, and a curve with repeated control points.
  curves.push_back(*NurbsCurve::create(1, {0, 0, 1, 2, 3, 3}, {{0, 0, 0, 1}, {10, 0, 0, 1}, {0, 1e-7, 0, 1}, {10, 2e-7, 0, 1}}));
  curves.push_back(*NurbsCurve::create(3, {0, 0, 0, 0, 1, 2, 2, 2, 2},
                                       {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {1, 1, 0, 1}, {2, 0, 0, 1}}));
  return curves;
}

// Points that the curve's projection meets: near the curve (as a fit's checks are), on its samples,
// anywhere and far, and not finite.
std::vector<Vec3> probe_points(std::mt19937_64& rng, const NurbsCurve& curve) {
  const auto [lo, hi] = *curve.domain();
  std::uniform_real_distribution<double> unit(0, 1), any(-1, 1);
  const double scale = curve_scale(curve);
  std::vector<Vec3> points;
  for (int i = 0; i < 60; ++i) {
    const Vec3 on = *curve.point_at(lo + (hi - lo) * unit(rng));
    const double off = std::pow(10.0, -8 + 7 * unit(rng)) * scale;
    points.push_back(on + off * Vec3{any(rng), any(rng), any(rng)});
  }
  for (int i = 0; i <= 20; ++i) points.push_back(*curve.point_at(lo + (hi - lo) * i / 20));
  for (int i = 0; i < 20; ++i) points.push_back(scale * Vec3{any(rng), any(rng), any(rng)});
  for (int i = 0; i < 5; ++i) points.push_back(100 * scale * Vec3{any(rng), any(rng), any(rng)});
  points.push_back({NAN, 0, 0});
  points.push_back({INFINITY, 1, -INFINITY});
  points.push_back({1e300, -1e300, 1e300});
  return points;
}

// A prepared curve and a cached one answer every point bit for bit as the search
// of all the samples does (the sample cache off), with the witness stage on and off; a curve that
// fails validation fails to prepare with the same text.
TEST(CurveProjector, AnswersBitForBitAsTheWholeCurveSearch) {
  std::mt19937_64 rng(55);
  const std::vector<NurbsCurve> curves = hard_curves(rng);
  std::vector<std::vector<Vec3>> points;
  for (const NurbsCurve& curve : curves) points.push_back(probe_points(rng, curve));
  for (const char* witness : {"on", "off"}) {
    std::vector<std::vector<Result<CurveProjection>>> whole(curves.size());
    {
      ScopedEnv env{{"VOREL_PROJECTION_WITNESS", witness}, {"VOREL_CURVE_PROJECTION_SEEDS", "off"}};
      for (std::size_t c = 0; c < curves.size(); ++c) {
        for (const Vec3& q : points[c]) whole[c].push_back(curve_projection_search(curves[c], q));
      }
    }
    ScopedEnv env{{"VOREL_PROJECTION_WITNESS", witness}};
    detail::clear_curve_projection_caches();
    for (std::size_t c = 0; c < curves.size(); ++c) {
      const NurbsCurve& curve = curves[c];
      auto projector = CurveProjector::create(curve);
      ASSERT_TRUE(projector) << projector.error().message();
      for (std::size_t i = 0; i < points[c].size(); ++i) {
        const Vec3& q = points[c][i];
        const auto& expected = whole[c][i];
        for (const char* how : {"prepared", "cached"}) {
          const auto got = std::string(how) == "prepared" ? projector->project(q) : curve_projection_search(curve, q);
          ASSERT_EQ(expected.ok(), got.ok()) << how;
          if (!expected) {
            EXPECT_EQ(expected.error().message(), got.error().message()) << how;
            continue;
          }
          EXPECT_TRUE(same_bits(*expected, *got))
              << how << " curve " << c << " witness " << witness << " q " << q.x << " " << q.y << " " << q.z
              << ": t " << expected->t << " / " << got->t << ", distance " << expected->distance << " / "
              << got->distance;
        }
      }
    }
    EXPECT_GT(detail::curve_sample_cache_entries(), 0u);
  }
  NurbsCurve broken;
  broken.degree = 2;
  broken.knots = {0, 0, 1, 1};
  broken.control_points = {{0, 0, 0, 1}, {1, 0, 0, 1}};
  const auto prepared = CurveProjector::create(broken);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message(), curve_projection_search(broken, {0, 0, 0}).error().message());
}

TEST(CurveFingerprint, EveryPieceCounts) {
  const NurbsCurve base = *NurbsCurve::create(2, {0, 0, 0, 1, 1, 1}, {{0, 0, 0, 1}, {1, 1, 0, 0.5}, {2, 0, 0, 1}});
  const auto key = curve_fingerprint(base);
  EXPECT_EQ(curve_fingerprint(NurbsCurve(base)), key);
  NurbsCurve knot = base, weight = base, zero = base, degree = base, swapped = base;
  knot.knots[3] = std::nextafter(1.0, 0.0);
  weight.control_points[1].w = std::nextafter(0.5, 1.0);
  zero.control_points[0].z = -0.0;
  degree.degree = 3;
  // The same values in another order: x and z of one point, the first and last points.
  swapped.control_points[1] = {0, 1, 1, 0.5};
  NurbsCurve reversed = base;
  std::swap(reversed.control_points[0], reversed.control_points[2]);
  for (const NurbsCurve* other : {&knot, &weight, &zero, &degree, &swapped, &reversed}) {
    const auto k = curve_fingerprint(*other);
    EXPECT_NE(k[0], key[0]);
    EXPECT_NE(k[1], key[1]);
  }
}

// Threads projecting onto the same validated curves, each with its own caches, agree with the
// answers of one thread.
TEST(ProjectPointToCurve, ThreadsShareValidatedCurves) {
  ScopedEnv env;
  std::mt19937_64 rng(54);
  std::vector<NurbsCurve> curves;
  for (std::size_t degree = 1; degree <= 4; ++degree) curves.push_back(testing::random_curve(rng, degree, 5, true));
  curves.push_back(segment({0, 0, 0}, {1, 2, 3}));
  for (const auto& c : curves) ASSERT_TRUE(c.validate());
  std::vector<Vec3> points;
  std::uniform_real_distribution<double> c(-12.0, 12.0);
  for (int i = 0; i < 40; ++i) points.push_back({c(rng), c(rng), c(rng)});
  std::vector<CurveProjection> reference;
  for (const auto& curve : curves) {
    for (const Vec3& q : points) reference.push_back(*project_point_to_curve(curve, q));
  }
  std::vector<std::thread> threads;
  std::vector<int> mismatches(6, 0);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        std::size_t i = 0;
        for (const auto& curve : curves) {
          for (const Vec3& q : points) {
            auto got = project_point_to_curve(curve, q);
            if (!got || !same_bits(*got, reference[i])) ++mismatches[static_cast<std::size_t>(t)];
            ++i;
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
}  // namespace tessora::geometry
