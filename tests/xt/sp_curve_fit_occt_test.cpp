// SP-curves against the true curve, with Open CASCADE as the independent evaluator: random
// rational pcurves on planes, cylinders, cones, spheres, tori, B-spline and spun surfaces are
// fitted, and the fit is compared with the pcurve mapped through Open CASCADE's surface of the
// same data; the exact routes (plane maps, iso-parameter lines and circles) are compared too.
#include <gtest/gtest.h>

#include <Geom2d_BSplineCurve.hxx>
#include <GeomAPI_ProjectPointOnCurve.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_ConicalSurface.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <Geom_Plane.hxx>
#include <Geom_SphericalSurface.hxx>
#include <Geom_SurfaceOfRevolution.hxx>
#include <Geom_ToroidalSurface.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array1OfPnt2d.hxx>
#include <gp_Ax3.hxx>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>

#include "random_nurbs.hpp"
#include "shared_helpers.hpp"
#include "xt/curve_fit.hpp"
#include "xt/sp_curves.hpp"

namespace tessora::xt {
namespace {

using testing::kPi;

constexpr double kFitTolerance = 0.001;  // mm

gp_Pnt occ(const Vec3& p) { return {p.x, p.y, p.z}; }
gp_Dir occ_dir(const Vec3& d) { return {d.x, d.y, d.z}; }
Vec3 ours(const gp_Pnt& p) { return {p.X(), p.Y(), p.Z()}; }
gp_Ax3 axes(const Frame& f) { return gp_Ax3(occ(f.origin), occ_dir(f.z), occ_dir(f.x)); }

// A surface of ours and its Open CASCADE twin, with the map from our parameters to its.
struct Twin {
  std::string name;
  Surface surface;
  Handle(Geom_Surface) occt;
  std::function<gp_Pnt2d(double, double)> parameters;
  // The box the pcurve's control points are drawn from, in our parameters.
  double u0, u1, v0, v1;
  double size;  // mm, for relative tolerances
};

// A placement turned away from the world axes.
Frame tilted_frame(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> any(-1, 1);
  const Vec3 z = *Vec3{any(rng), any(rng), 1 + any(rng)}.normalized();
  const Vec3 x = *z.any_perpendicular();
  return Frame{{any(rng) * 20, any(rng) * 20, any(rng) * 20}, z, x};
}

std::vector<Twin> twins(std::mt19937_64& rng) {
  std::vector<Twin> out;
  const Frame f = tilted_frame(rng);
  const auto same = [](double u, double v) { return gp_Pnt2d(u, v); };
  out.push_back({"plane", {Surface::Plane{f}}, new Geom_Plane(axes(f)),
                 [](double u, double v) { return gp_Pnt2d(1000 * u, 1000 * v); }, -0.02, 0.02, -0.02, 0.02, 40});
  out.push_back({"cylinder", {Surface::Cylinder{f, 7}}, new Geom_CylindricalSurface(axes(f), 7),
                 [](double u, double v) { return gp_Pnt2d(u, 1000 * v); }, 0, 5, -0.01, 0.01, 20});
  const double sin = 0.3, cos = std::sqrt(1 - 0.09);
  out.push_back({"cone", {Surface::Cone{f, 6, sin, cos}}, new Geom_ConicalSurface(axes(f), std::atan2(sin, cos), 6),
                 [cos](double u, double v) { return gp_Pnt2d(u, 1000 * v / cos); }, -1, 4, -0.005, 0.01, 20});
  out.push_back({"sphere", {Surface::Sphere{f, 9}}, new Geom_SphericalSurface(axes(f), 9), same, 0, 6, -1.3, 1.3, 18});
  out.push_back({"torus", {Surface::Torus{f, 12, 4}}, new Geom_ToroidalSurface(axes(f), 12, 4), same, 0, 6, -3, 3, 32});
  auto patch = geometry::testing::random_surface(rng, 3, 3, 3, 3, true);
  Handle(Geom_Surface) occt_patch = geometry::testing::to_occt(patch);
  out.push_back({"B-spline surface", {std::move(patch)}, occt_patch, same, 0, 1, -1, 2, 30});
  // A rational profile well away from the axis, spun about z.
  auto profile = geometry::testing::random_curve(rng, 3, 4, true);
  for (Vec4& p : profile.control_points) p = p + Vec4{40 * p.w, 0, 0, 0};
  Handle(Geom_Curve) occt_profile = geometry::testing::to_occt(profile);
  out.push_back({"spun surface",
                 {Surface::Spun{Curve{std::move(profile)}, {0, 0, 0}, {0, 0, 1}}},
                 new Geom_SurfaceOfRevolution(occt_profile, gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1))),
                 [](double u, double v) { return gp_Pnt2d(v, u); }, 0, 1, -1, 5, 60});
  return out;
}

// A random rational pcurve over [0, 1] with control points in the twin's parameter box. It has
// no crease (a crease is a corner of the true curve, which no cubic of the fit follows): one span
// at degree 1, simple inner knots at degree 2, knots of multiplicity up to 2 at degree 3.
NurbsCurve random_pcurve(std::mt19937_64& rng, const Twin& t) {
  std::uniform_int_distribution<int> degree_of(1, 3), spans_of(1, 5);
  std::uniform_real_distribution<double> unit(0, 1), weight(0.6, 1.6);
  const std::size_t degree = degree_of(rng);
  std::vector<double> inner;
  for (int i = degree == 1 ? 1 : spans_of(rng); i > 1; --i) inner.push_back(0.05 + 0.9 * unit(rng));
  std::sort(inner.begin(), inner.end());
  std::vector<double> knots(degree + 1, 0.0);
  for (const double k : inner) {
    knots.push_back(k);
    if (degree == 3 && unit(rng) < 0.3) knots.push_back(k);
  }
  knots.insert(knots.end(), degree + 1, 1.0);
  // Control points along a diagonal of the box, each moved by up to a fifth of the box.
  std::vector<Vec4> points;
  const std::size_t count = knots.size() - degree - 1;
  for (std::size_t i = 0; i < count; ++i) {
    const double w = weight(rng);
    const double along = count == 1 ? 0.5 : 0.1 + 0.8 * static_cast<double>(i) / static_cast<double>(count - 1);
    const double u = t.u0 + (t.u1 - t.u0) * (along + 0.2 * (unit(rng) - 0.5));
    const double v = t.v0 + (t.v1 - t.v0) * (along + 0.2 * (unit(rng) - 0.5));
    points.push_back({u * w, v * w, 0, w});
  }
  auto curve = NurbsCurve::create(degree, knots, points);
  if (!curve) throw std::runtime_error(curve.error().message());
  return std::move(*curve);
}

Handle(Geom2d_BSplineCurve) to_occt_2d(const NurbsCurve& c) {
  std::vector<double> values;
  std::vector<int> counts;
  for (const double k : c.knots) {
    if (!values.empty() && values.back() == k) {
      ++counts.back();
    } else {
      values.push_back(k);
      counts.push_back(1);
    }
  }
  TColgp_Array1OfPnt2d poles(1, static_cast<int>(c.control_points.size()));
  TColStd_Array1OfReal weights(1, static_cast<int>(c.control_points.size()));
  for (std::size_t i = 0; i < c.control_points.size(); ++i) {
    const Vec4& p = c.control_points[i];
    poles.SetValue(static_cast<int>(i) + 1, gp_Pnt2d(p.x / p.w, p.y / p.w));
    weights.SetValue(static_cast<int>(i) + 1, p.w);
  }
  TColStd_Array1OfReal knots(1, static_cast<int>(values.size()));
  TColStd_Array1OfInteger mults(1, static_cast<int>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    knots.SetValue(static_cast<int>(i) + 1, values[i]);
    mults.SetValue(static_cast<int>(i) + 1, counts[i]);
  }
  return new Geom2d_BSplineCurve(poles, weights, knots, mults, static_cast<int>(c.degree));
}

// The true curve's point at the pcurve's parameter, by Open CASCADE alone.
gp_Pnt true_point(const Twin& t, const Handle(Geom2d_BSplineCurve) & pcurve, double s) {
  const gp_Pnt2d uv = pcurve->Value(s);
  const gp_Pnt2d occt_uv = t.parameters(uv.X(), uv.Y());
  return t.occt->Value(occt_uv.X(), occt_uv.Y());
}

double segment_distance(const Vec3& a, const Vec3& b, const Vec3& q) {
  const Vec3 d = b - a;
  const double s = std::clamp((q - a).dot(d) / std::max(d.length_squared(), 1e-300), 0.0, 1.0);
  return (q - (a + s * d)).length();
}

// The distance from a point to the true curve, through a polyline of dense samples (whose chords
// stay far within the tolerance of the curve): the segments beside the nearest sample, looked
// for near the previous query's first, everywhere when that finds nothing close.
double true_distance(const std::vector<Vec3>& dense, const Vec3& q, std::size_t& hint) {
  const auto nearest_in = [&](std::size_t lo, std::size_t hi) {
    std::size_t best = lo;
    for (std::size_t i = lo; i < hi; ++i) {
      if ((dense[i] - q).length_squared() < (dense[best] - q).length_squared()) best = i;
    }
    return best;
  };
  std::size_t nearest = nearest_in(hint > 100 ? hint - 100 : 0, std::min(dense.size(), hint + 100));
  if ((dense[nearest] - q).length() > 0.01) nearest = nearest_in(0, dense.size());
  hint = nearest;
  double best = (dense[nearest] - q).length();
  if (nearest > 0) best = std::min(best, segment_distance(dense[nearest - 1], dense[nearest], q));
  if (nearest + 1 < dense.size()) best = std::min(best, segment_distance(dense[nearest], dense[nearest + 1], q));
  return best;
}

// The largest distance between the fit and the true curve, both ways: the fit's points at 64 per
// span to the true curve, and true points projected onto the fit.
double fit_deviation(const Twin& t, const NurbsCurve& pcurve, const NurbsCurve& fit) {
  const auto occt_pcurve = to_occt_2d(pcurve);
  const double s0 = pcurve.knots.front(), s1 = pcurve.knots.back();
  std::vector<Vec3> dense;
  constexpr int kDense = 20000;
  for (int i = 0; i <= kDense; ++i) dense.push_back(ours(true_point(t, occt_pcurve, s0 + (s1 - s0) * i / kDense)));
  double worst = 0;
  std::size_t hint = 0;
  std::vector<double> breaks;
  for (const double k : fit.knots) {
    if (breaks.empty() || k > breaks.back()) breaks.push_back(k);
  }
  for (std::size_t i = 0; i + 1 < breaks.size(); ++i) {
    for (int j = 0; j < 64; ++j) {
      const Vec3 p = *fit.point_at(breaks[i] + (breaks[i + 1] - breaks[i]) * j / 64);
      worst = std::max(worst, true_distance(dense, p, hint));
    }
  }
  const Handle(Geom_BSplineCurve) occt_fit = geometry::testing::to_occt(fit);
  for (int i = 0; i <= 400; ++i) {
    GeomAPI_ProjectPointOnCurve projection(true_point(t, occt_pcurve, s0 + (s1 - s0) * i / 400), occt_fit);
    if (projection.NbPoints() == 0) return INFINITY;
    worst = std::max(worst, projection.LowerDistance());
  }
  return worst;
}

TEST(SpCurveFitOcct, RandomPcurvesOnEveryKindOfSurface) {
  std::mt19937_64 rng(2311);
  for (int round = 0; round < 4; ++round) {
    for (const Twin& t : twins(rng)) {
      const NurbsCurve pcurve = random_pcurve(rng, t);
      const std::string what = t.name + " round " + std::to_string(round);
      if (exact_sp_curve(t.surface, pcurve)) continue;  // the exact routes are checked below
      auto fit = fit_sp_curve(t.surface, pcurve, pcurve.knots.front(), pcurve.knots.back());
      ASSERT_TRUE(fit.ok()) << what << ": " << fit.error().message();
      const double deviation = fit_deviation(t, pcurve, *fit);
      EXPECT_LE(deviation, kFitTolerance) << what;
      // The fit starts and ends on the true curve's ends.
      const auto occt_pcurve = to_occt_2d(pcurve);
      EXPECT_LE((*fit->point_at(fit->knots.front()) - ours(true_point(t, occt_pcurve, 0))).length(), 1e-9 * t.size)
          << what;
      EXPECT_LE((*fit->point_at(fit->knots.back()) - ours(true_point(t, occt_pcurve, 1))).length(), 1e-9 * t.size)
          << what;
    }
  }
}

// Distance of a point from an exact SP-curve (line, circle or B-spline at the same parameter).
double exact_distance(const Curve& c, const Vec3& p, double s) {
  if (const auto* line = std::get_if<Curve::Line>(&c.form)) {
    const Vec3 d = p - line->point;
    return (d - d.dot(line->direction) * line->direction).length();
  }
  if (const auto* circle = std::get_if<Curve::Circle>(&c.form)) {
    const Vec3 d = p - circle->frame.origin;
    const double h = d.dot(circle->frame.z);
    return std::hypot(h, (d - h * circle->frame.z).length() - circle->radius);
  }
  return (*std::get<Curve::Nurbs>(c.form).point_at(s) - p).length();
}

TEST(SpCurveFitOcct, ExactRoutesLieOnTheTrueCurve) {
  std::mt19937_64 rng(2312);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int round = 0; round < 4; ++round) {
    for (const Twin& t : twins(rng)) {
      if (t.name == "B-spline surface" || t.name == "spun surface") continue;
      std::vector<NurbsCurve> pcurves;
      if (t.name == "plane") {
        pcurves.push_back(random_pcurve(rng, t));
      } else {
        // A constant-u line and a constant-v parallel, each a rational pcurve of three points.
        const double u = t.u0 + (t.u1 - t.u0) * unit(rng), v = t.v0 + (t.v1 - t.v0) * unit(rng);
        const auto pc = [](Vec3 a, Vec3 b, Vec3 c) {
          return NurbsCurve::create(2, {0, 0, 0, 1, 1, 1}, {{a.x, a.y, 0, 1}, {b.x * 0.7, b.y * 0.7, 0, 0.7}, {c.x, c.y, 0, 1}});
        };
        pcurves.push_back(*pc({u, t.v0, 0}, {u, (t.v0 + t.v1) / 2, 0}, {u, t.v1, 0}));
        pcurves.push_back(*pc({t.u1, v, 0}, {(t.u0 + t.u1) / 2, v, 0}, {t.u0, v, 0}));
      }
      for (const NurbsCurve& pcurve : pcurves) {
        const std::string what = t.name + " round " + std::to_string(round);
        const auto exact = exact_sp_curve(t.surface, pcurve);
        ASSERT_TRUE(exact) << what;
        const auto occt_pcurve = to_occt_2d(pcurve);
        for (int i = 0; i <= 64; ++i) {
          const double s = i / 64.0;
          EXPECT_LE(exact_distance(*exact, ours(true_point(t, occt_pcurve, s)), s), 1e-9 * t.size) << what << " " << s;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tessora::xt
