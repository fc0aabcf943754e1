/*
 * Checks rational curves from construction through evaluation, tangents, knot insertion, splitting
 * and trimming. Control points are homogeneous, with x, y and z already multiplied by the weight,
 * so the expected points come from dividing by w. Small curves with results worked out by hand pin
 * exact values and error texts, while random ones are compared with Open CASCADE or with the curve
 * before it was cut. Splitting builds on knot insertion, so the expected control points of the
 * insertion test return in the split test. Several tests set environment switches, which the
 * evaluation code reads while the test's scope is open.
 */
#include "geometry/curve.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "random_nurbs.hpp"
#include "scoped_env.hpp"
#include "vec_checks.hpp"

namespace tessora::geometry {
namespace {

using testing::ScopedEnv;

using testing::expect_vec_near;
using testing::from_occt;

// Builds a curve that is expected to be valid. A fatal assertion cannot be used in a function that
// returns a value, so the failure is only recorded and the value is taken regardless: pass valid
// data here.
NurbsCurve make(std::size_t degree, std::vector<double> knots, std::vector<Vec4> points) {
  auto curve = NurbsCurve::create(degree, std::move(knots), std::move(points));
  EXPECT_TRUE(curve) << curve.error().message();
  return std::move(curve).value();
}

NurbsCurve line() { return make(1, {0, 0, 1, 1}, {{0, 0, 0, 1}, {2, 0, 0, 1}}); }
// The second point is (4, 0, 0) with weight 2, which lies at (2, 0, 0). This is the same segment
// as line(), travelled at uneven speed.
NurbsCurve weighted_line() { return make(1, {0, 0, 1, 1}, {{0, 0, 0, 1}, {4, 0, 0, 2}}); }

TEST(NurbsCurveCreate, CountAndPointRules) {
  // Six knots less degree 2 less 1 leave room for three points.
  auto extra = NurbsCurve::create(2, {0, 0, 0, 1, 1, 1}, {{0, 0, 0, 1}, {1, 0, 0, 1}, {2, 0, 0, 1}, {3, 0, 0, 1}});
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().message(), "NurbsCurve: knot vector implies 3 control points, got 4");
  // The first weight is positive but too small to divide by, so it is refused with the same
  // message as a negative one.
  const Vec4 bad_points[] = {{0, 0, 0, 1e-12}, {INFINITY, 0, 0, 1}, {0, NAN, 0, 1}, {0, 0, 0, -1}};
  for (const Vec4& bad : bad_points) {
    auto curve = NurbsCurve::create(1, {0, 0, 1, 1}, {{0, 0, 0, 1}, bad});
    ASSERT_FALSE(curve);
    EXPECT_EQ(curve.error().message(), "NurbsCurve: control points must be finite with positive weights");
  }
  // Two knots and one point satisfy the count rule for degree 0, which leaves the degree itself as
  // the error to report.
  auto knots = NurbsCurve::create(0, {0, 1}, {{0, 0, 0, 1}});
  EXPECT_EQ(knots.error().message(), "KnotVector: degree must be >= 1");
}

TEST(NurbsCurveCreate, ValidationRunsOnceAndDomain) {
  // Filling the fields directly bypasses create, so the flag starts false and the first call that
  // needs a valid curve runs the check. The domain runs from knot 1 to knot 2, here 2 to 5.
  NurbsCurve curve{1, {2, 2, 5, 5}, {{0, 0, 0, 1}, {1, 0, 0, 1}}, false};
  auto domain = curve.domain();
  ASSERT_TRUE(domain);
  EXPECT_EQ(*domain, (std::pair<double, double>{2, 5}));
  EXPECT_TRUE(curve.validated);

  // A failed check leaves the flag false, so the broken curve is not taken for a checked one.
  NurbsCurve broken{1, {0, 1}, {}, false};
  EXPECT_FALSE(broken.point_at(0.5));
  EXPECT_FALSE(broken.validated);
}

TEST(NurbsCurveEval, LineAndWeightedLine) {
  for (const char* small : {"1", "0"}) {
    ScopedEnv env{{"VOREL_CURVE_SMALL_DERIVATIVES", small}};
    const NurbsCurve l = line();
    EXPECT_EQ(*l.point_at(0.25), (Vec3{0.5, 0, 0}));
    // Parameters outside the domain are clamped, so -1 gives the start and 3 the end.
    EXPECT_EQ(*l.point_at(-1), (Vec3{0, 0, 0}));
    EXPECT_EQ(*l.point_at(3), (Vec3{2, 0, 0}));
    EXPECT_EQ(*l.derivatives(0.25, 2), (std::vector<Vec3>{{0.5, 0, 0}, {2, 0, 0}, {0, 0, 0}}));

    const NurbsCurve w = weighted_line();
    // Halfway, the homogeneous point has x = 2 and w = 1.5, hence 4/3.
    expect_vec_near(*w.point_at(0.5), {4.0 / 3.0, 0, 0}, 1e-15);
    const auto d = *w.derivatives(0.5, 2);
    // The true second derivative of 4t/(1+t) is about -2.4 here, but orders above the degree are
    // reported as zero, even for a rational curve.
    EXPECT_EQ(d[2], (Vec3{0, 0, 0}));
    EXPECT_GT(d[1].x, 0);
  }
}

TEST(NurbsCurveEval, ExtendedDerivatives) {
  const NurbsCurve l = line();
  // Past the end an open curve continues along its end tangent: (2, 0, 0) plus 0.5 times (2, 0, 0)
  // gives x = 3. The next line shows that the tangent is applied even when only the point is
  // requested.
  EXPECT_EQ(*l.extended_derivatives(1.5, 2), (std::vector<Vec3>{{3, 0, 0}, {2, 0, 0}, {0, 0, 0}}));
  EXPECT_EQ(*l.extended_derivatives(1.5, 0), (std::vector<Vec3>{{3, 0, 0}}));
  EXPECT_EQ(*l.extended_derivatives(-0.5, 1), (std::vector<Vec3>{{-1, 0, 0}, {2, 0, 0}}));

  const NurbsCurve circle = *makeArc({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, 0, 2 * M_PI);
  const auto at_quarter = *circle.derivatives(0.25, 2);
  // A closed curve wraps by its period instead of being extended: both 1.25 and -0.75 land on
  // 0.25.
  for (double t : {1.25, -0.75}) {
    const auto wrapped = *circle.extended_derivatives(t, 2);
    for (std::size_t k = 0; k < 3; ++k) expect_vec_near(wrapped[k], at_quarter[k], 1e-12);
  }
}

TEST(NurbsCurveTangent, CuspRescueAndItsSwitch) {
  // Here x = 2t(1-t), so the curve runs out to 0.5 and turns back, and its derivative 2-4t is zero
  // at t = 0.5.
  const NurbsCurve cusp = make(2, {0, 0, 0, 1, 1, 1}, {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 0, 0, 1}});
  {
    ScopedEnv env{{"VOREL_CUSP_TANGENT_RESCUE", nullptr}};
    // The reported direction is the one after the turn, towards -x, whichever way round the
    // interval is given.
    for (auto [lo, hi] : {std::pair{0.0, 1.0}, std::pair{1.0, 0.0}}) {
      auto tangent = cusp.tangent(0.5, lo, hi);
      ASSERT_TRUE(tangent) << tangent.error().message();
      expect_vec_near(tangent->first, {0.5, 0, 0}, 1e-15);
      expect_vec_near(tangent->second, {-1, 0, 0}, 1e-12);
    }
  }
  {
    ScopedEnv env{{"VOREL_CUSP_TANGENT_RESCUE", "0"}};
    auto tangent = cusp.tangent(0.5, 0, 1);
    ASSERT_FALSE(tangent);
    EXPECT_EQ(tangent.error().message(), "Vec3.normalized: zero-length vector");
    // Only "0" of these two values disables the rescue; "off" leaves it active. The change made
    // within the open scope affects the very next call, so the switch must not be remembered from
    // the first one.
    env.set("VOREL_CUSP_TANGENT_RESCUE", "off");
    EXPECT_TRUE(cusp.tangent(0.5, 0, 1));
  }
}

TEST(NurbsCurveTangent, VanishingEverywhereAndAtTheEnd) {
  ScopedEnv env{{"VOREL_CUSP_TANGENT_RESCUE", nullptr}};
  // With all points equal no nearby parameter offers a direction either, so the rescue ends in an
  // error naming the parameter and the interval.
  const NurbsCurve point = make(2, {0, 0, 0, 1, 1, 1}, {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}});
  auto none = point.tangent(0.5, 0, 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "curve tangent: the first derivative vanishes at t = 0.5 and everywhere in [0, 1] the probe can reach, "
            "so this curve has no direction of travel to report");

  // Here x = 2t - t^2, whose derivative vanishes at the end t = 1. The parameter 2 is clamped to
  // that end, and as no curve follows it, the direction has to come from just before.
  const NurbsCurve stop = make(2, {0, 0, 0, 1, 1, 1}, {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}});
  auto tangent = stop.tangent(2, 0, 1);
  ASSERT_TRUE(tangent) << tangent.error().message();
  expect_vec_near(tangent->first, {1, 0, 0}, 1e-15);
  expect_vec_near(tangent->second, {1, 0, 0}, 1e-12);

  auto regular = line().tangent(0.5, 0, 1);
  EXPECT_EQ(regular->second, (Vec3{1, 0, 0}));
}

TEST(NurbsCurveEval, KnotsReversedByAHairDoNotHang) {
  // The knots step back by 0.4e-9, little enough for validation to accept, and the domain runs
  // from 0.9e-9 down to 0.5e-9. A span search that relies on rising knots could loop forever on
  // this, so the calls below need only return and their results are dropped.
  const NurbsCurve curve{1, {0, 0.9e-9, 0.9e-9, 0.5e-9, 0.5e-9, 1.2e-9},
                         {{0, 0, 0, 1}, {1, 0, 0, 1}, {2, 0, 0, 1}, {3, 0, 0, 1}}, false};
  ASSERT_TRUE(curve.validate());
  for (double t : {-1.0, 0.0, 0.7e-9, 1.0, double(NAN)}) {
    (void)curve.point_at(t);
    (void)curve.derivatives(t, 3);
    (void)curve.extended_derivatives(t, 2);
    (void)curve.tangent(t, 0, 1);
    (void)curve.trimmed(t, 1);
  }
}

// The oracle: random rational curves against Open CASCADE's D0, D1 and D2.
TEST(NurbsCurveOracle, PointsAndDerivativesMatchOpenCascade) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> parameter(-0.1, 1.1);
  for (const char* small : {"1", "0"}) {
    ScopedEnv env{{"VOREL_CURVE_SMALL_DERIVATIVES", small}, {"VOREL_CURVE_POINT_FIXED", small}};
    for (std::size_t degree = 1; degree <= 9; ++degree) {
      for (bool rational : {false, true}) {
        const NurbsCurve curve = testing::random_curve(rng, degree, 4, rational);
        const auto occt = testing::to_occt(curve);
        for (int sample = 0; sample < 20; ++sample) {
          const double t = parameter(rng);
          // The curve clamps its parameter by itself, but Open CASCADE would extrapolate, so it is
          // given the clamped value.
          const double tc = std::clamp(t, 0.0, 1.0);
          gp_Pnt p;
          gp_Vec d1, d2;
          occt->D2(tc, p, d1, d2);
          const std::string label = "degree " + std::to_string(degree) + " t " + std::to_string(t);
          expect_vec_near(*curve.point_at(t), from_occt(p), 1e-12, label);
          const auto d = *curve.derivatives(t, 2);
          expect_vec_near(d[0], from_occt(p), 1e-12, label);
          expect_vec_near(d[1], from_occt(d1), 1e-10, label);
          // Second derivatives above a degree-1 curve's degree are reported as zero.
          if (degree >= 2) expect_vec_near(d[2], from_occt(d2), 1e-9, label);
          // Asking for more derivatives must not change the lower ones, though they may take
          // another path and differ by rounding.
          const auto higher = *curve.derivatives(t, 4);
          for (std::size_t k = 0; k < 3; ++k) expect_vec_near(higher[k], d[k], 1e-12, label);
        }
      }
    }
  }
}

TEST(InsertKnot, MiddleOfAQuadratic) {
  const Vec4 p0{0, 0, 0, 1}, p1{1, 2, 0, 1}, p2{4, 0, 0, 1};
  const NurbsCurve curve = make(2, {0, 0, 0, 1, 1, 1}, {p0, p1, p2});
  // The new knot halves both spans it touches, so the middle point gives way to the midpoints of
  // the two legs, (0.5, 1) and (2.5, 1).
  auto once = insert_knot(curve, 0.5, 1);
  ASSERT_TRUE(once);
  EXPECT_EQ(once->knots, (std::vector<double>{0, 0, 0, 0.5, 1, 1, 1}));
  EXPECT_EQ(once->control_points, (std::vector<Vec4>{p0, {0.5, 1, 0, 1}, {2.5, 1, 0, 1}, p2}));

  // A parameter within the knot tolerance takes the existing knot's value, so the result holds 0.5
  // twice and not two knots a hair apart.
  auto snapped = insert_knot(*once, 0.5 + 5e-10, 1);
  EXPECT_EQ(snapped->knots, (std::vector<double>{0, 0, 0, 0.5, 0.5, 1, 1, 1}));
  // The knot now has multiplicity 2, the degree, so none of the three requested insertions takes
  // place.
  auto full = insert_knot(*snapped, 0.5, 3);
  EXPECT_EQ(full->knots, snapped->knots);
  EXPECT_EQ(full->control_points, snapped->control_points);
  // The ends already have multiplicity degree + 1.
  EXPECT_EQ(insert_knot(curve, 1.0, 2)->knots, curve.knots);
}

TEST(InsertKnot, CapsAtTheDegreeAndKeepsTheCurve) {
  std::mt19937_64 rng(5);
  const NurbsCurve cubic = testing::random_curve(rng, 3, 3, true);
  auto raised = insert_knot(cubic, 0.123, 5);
  ASSERT_TRUE(raised);
  // Five insertions were requested, but a cubic takes at most three at an interior parameter.
  EXPECT_EQ(raised->knots.size(), cubic.knots.size() + 3);
  for (double t : {0.0, 0.1, 0.123, 0.4, 0.77, 1.0}) {
    expect_vec_near(*raised->point_at(t), *cubic.point_at(t), 1e-12);
  }
  auto nan = insert_knot(cubic, NAN, 1);
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().message(), "KnotVector: knots must be finite");
  // With nothing to insert the value is not examined, so even NaN succeeds.
  EXPECT_TRUE(insert_knot(cubic, NAN, 0));
}

TEST(Split, PiecesOfAQuadratic) {
  const Vec4 p0{0, 0, 0, 1}, p1{1, 2, 0, 1}, p2{4, 0, 0, 1};
  const NurbsCurve curve = make(2, {0, 0, 0, 1, 1, 1}, {p0, p1, p2});
  auto pieces = curve.split(0.5);
  ASSERT_TRUE(pieces) << pieces.error().message();
  const auto& [left, right] = *pieces;
  // The cut point is the midpoint of (0.5, 1) and (2.5, 1). It ends one piece and starts the
  // other, and each piece repeats the knot 0.5 degree + 1 times so that it reaches that point.
  const Vec4 mid{1.5, 1, 0, 1};
  EXPECT_EQ(left.knots, (std::vector<double>{0, 0, 0, 0.5, 0.5, 0.5}));
  EXPECT_EQ(left.control_points, (std::vector<Vec4>{p0, {0.5, 1, 0, 1}, mid}));
  EXPECT_EQ(right.knots, (std::vector<double>{0.5, 0.5, 0.5, 1, 1, 1}));
  EXPECT_EQ(right.control_points, (std::vector<Vec4>{mid, {2.5, 1, 0, 1}, p2}));
}

TEST(Split, EveryPointLiesOnAPiece) {
  std::mt19937_64 rng(9);
  for (std::size_t degree = 1; degree <= 5; ++degree) {
    const NurbsCurve curve = testing::random_curve(rng, degree, 4, true);
    // The second parameter is the first interior knot, so the cut has to count the copy already
    // there.
    for (double at : {0.3, curve.knots[degree + 1]}) {
      auto pieces = curve.split(at);
      ASSERT_TRUE(pieces) << pieces.error().message();
      EXPECT_EQ(*pieces->first.domain(), (std::pair<double, double>{0, at}));
      EXPECT_EQ(*pieces->second.domain(), (std::pair<double, double>{at, 1}));
      // The step is a power of two, so the sum stays exact and the loop includes t = 1.
      for (double t = 0; t <= 1; t += 0.0625) {
        const NurbsCurve& piece = t <= at ? pieces->first : pieces->second;
        expect_vec_near(*piece.point_at(t), *curve.point_at(t), 1e-12, std::to_string(t));
      }
    }
  }
}

TEST(Split, ParameterMustBeStrictlyInside) {
  const NurbsCurve curve = make(2, {0, 0, 0, 1, 1, 1}, {{0, 0, 0, 1}, {1, 2, 0, 1}, {4, 0, 0, 1}});
  // The margin at the ends is 1e-9 and is itself excluded: 1e-9 fails, while 2e-9 below succeeds.
  // NaN is not caught as being outside the domain but by the knot check, with the same text as
  // insert_knot gives.
  const std::pair<double, const char*> cases[] = {
      {1e-9, "NurbsCurve.split: parameter 0.000000001 must be strictly inside domain [0, 1]"},
      {1, "NurbsCurve.split: parameter 1 must be strictly inside domain [0, 1]"},
      {-2, "NurbsCurve.split: parameter -2 must be strictly inside domain [0, 1]"},
      {NAN, "KnotVector: knots must be finite"},
  };
  for (const auto& [t, message] : cases) {
    auto pieces = curve.split(t);
    ASSERT_FALSE(pieces) << t;
    EXPECT_EQ(pieces.error().message(), message);
  }
  EXPECT_TRUE(curve.split(2e-9));
  // A knot of multiplicity degree is cut without inserting.
  const NurbsCurve kinked = make(2, {0, 0, 0, 0.5, 0.5, 1, 1, 1},
                                 {{0, 0, 0, 1}, {1, 1, 0, 1}, {2, 0, 0, 1}, {3, 1, 0, 1}, {4, 0, 0, 1}});
  // A double knot makes a quadratic pass through a control point, here the third, so both pieces
  // can share it unchanged.
  auto at_kink = kinked.split(0.5);
  ASSERT_TRUE(at_kink);
  EXPECT_EQ(at_kink->first.control_points.back(), (Vec4{2, 0, 0, 1}));
  EXPECT_EQ(at_kink->second.control_points.front(), (Vec4{2, 0, 0, 1}));
}

TEST(Trimmed, DomainsOfThePieces) {
  const NurbsCurve curve = make(3, {0, 0, 0, 0, 0.5, 1, 1, 1, 1},
                                {{0, 0, 0, 1}, {1, 1, 0, 1}, {2, 0, 0, 1}, {3, 1, 0, 1}, {4, 0, 0, 1}});
  // Each case gives the two parameters and then the expected domain. A limit outside the domain,
  // too close to its end or NaN leaves that side uncut. When the limits are reversed, as in 0.75
  // to 0.25, only the start is cut.
  const std::tuple<double, double, double, double> cases[] = {
      {0.25, 0.75, 0.25, 0.75}, {-1, 2, 0, 1}, {1e-9, 0.5, 0, 0.5}, {0.75, 0.25, 0.75, 1}, {NAN, 0.5, 0, 0.5},
  };
  for (const auto& [a, b, t0, t1] : cases) {
    auto piece = curve.trimmed(a, b);
    ASSERT_TRUE(piece) << piece.error().message();
    EXPECT_EQ(*piece->domain(), (std::pair<double, double>{t0, t1})) << a << " " << b;
  }
  auto whole = curve.trimmed(-1, 2);
  EXPECT_EQ(whole->control_points, curve.control_points);

  const NurbsCurve wide = make(1, {0, 0, 1e7, 1e7}, {{0, 0, 0, 1}, {1, 0, 0, 1}});
  // The margin grows with the domain: 0.005 is only 5e-10 of the length 1e7, so it counts as the
  // start.
  EXPECT_EQ(*wide.trimmed(0.005, 5e6)->domain(), (std::pair<double, double>{0, 5e6}));
}

TEST(NurbsCurveDebug, Text) {
  const NurbsCurve curve = make(1, {0, 0, 1, 1}, {{0, 0, 0, 1}, {2, 0, 0, 1}});
  // Whole numbers keep their ".0", and the flag reads true because create has already validated
  // the curve.
  EXPECT_EQ(curve.debug_text(),
            "NurbsCurve { degree: 1, knots: [0.0, 0.0, 1.0, 1.0], control_points: [Vec4 { x: 0.0, y: 0.0, z: 0.0, "
            "w: 1.0 }, Vec4 { x: 2.0, y: 0.0, z: 0.0, w: 1.0 }], validated: true }");
}

}  // namespace
}  // namespace tessora::geometry
