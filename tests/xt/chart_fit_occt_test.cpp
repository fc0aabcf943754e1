// Intersection curves fitted from coarse charts, measured against Open CASCADE's surfaces of the
// same data: at 64 points per span of the fitted curve, each point lies within 0.001 mm of both
// surfaces (GeomAPI_ProjectPointOnSurf). The pairs are placed at random angles and offsets.
#include <gtest/gtest.h>

#include <GeomAPI_ProjectPointOnSurf.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_ConicalSurface.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <Geom_Plane.hxx>
#include <Geom_SphericalSurface.hxx>
#include <Geom_ToroidalSurface.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <gp_Ax3.hxx>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <random>

#include "shared_helpers.hpp"
#include "xt/chart_fit.hpp"

namespace tessora::xt {
namespace {

using testing::kPi;

// A rigid motion: rotation columns and a shift.
struct Placement {
  Vec3 x, y, z, shift;
  Vec3 point(const Vec3& p) const { return shift + p.x * x + p.y * y + p.z * z; }
  Vec3 direction(const Vec3& d) const { return d.x * x + d.y * y + d.z * z; }
  Frame frame(const Vec3& origin, const Vec3& axis, const Vec3& ref) const {
    return {point(origin), direction(axis), direction(ref)};
  }
};

Placement random_placement(std::mt19937& random) {
  std::uniform_real_distribution<double> angle(0, 2 * kPi), offset(-100, 100);
  const double a = angle(random), b = std::acos(std::uniform_real_distribution<double>(-1, 1)(random)), c = angle(random);
  const Vec3 z{std::sin(b) * std::cos(a), std::sin(b) * std::sin(a), std::cos(b)};
  const Vec3 t = *z.any_perpendicular();
  const Vec3 x = std::cos(c) * t + std::sin(c) * z.cross(t);
  return {x, z.cross(x), z, {offset(random), offset(random), offset(random)}};
}

gp_Pnt pnt(const Vec3& p) { return {p.x, p.y, p.z}; }
gp_Ax3 ax3(const Frame& f) { return gp_Ax3(pnt(f.origin), gp_Dir(f.z.x, f.z.y, f.z.z), gp_Dir(f.x.x, f.x.y, f.x.z)); }

Handle(Geom_Surface) occt_surface(const Surface& s) {
  if (const auto* p = std::get_if<Surface::Plane>(&s.form)) return new Geom_Plane(ax3(p->frame));
  if (const auto* c = std::get_if<Surface::Cylinder>(&s.form)) return new Geom_CylindricalSurface(ax3(c->frame), c->radius);
  if (const auto* c = std::get_if<Surface::Cone>(&s.form)) {
    return new Geom_ConicalSurface(ax3(c->frame), std::atan2(c->sin, c->cos), c->radius);
  }
  if (const auto* c = std::get_if<Surface::Sphere>(&s.form)) return new Geom_SphericalSurface(ax3(c->frame), c->radius);
  if (const auto* t = std::get_if<Surface::Torus>(&s.form)) return new Geom_ToroidalSurface(ax3(t->frame), t->major, t->minor);
  const auto& n = std::get<Surface::Nurbs>(s.form);
  const int rows = static_cast<int>(n.control_points.size()), cols = static_cast<int>(n.control_points[0].size());
  TColgp_Array2OfPnt poles(1, rows, 1, cols);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      const Vec4& h = n.control_points[i][j];
      poles.SetValue(i + 1, j + 1, gp_Pnt(h.x / h.w, h.y / h.w, h.z / h.w));
    }
  }
  // Bézier patches: both knot vectors 0 … 0, 1 … 1.
  TColStd_Array1OfReal knots(1, 2);
  knots.SetValue(1, 0), knots.SetValue(2, 1);
  TColStd_Array1OfInteger u_mults(1, 2), v_mults(1, 2);
  u_mults.Init(rows), v_mults.Init(cols);
  return new Geom_BSplineSurface(poles, knots, knots, u_mults, v_mults, rows - 1, cols - 1);
}

struct Pair {
  std::string name;
  Surface first, second;
  std::function<Vec3(double)> curve;  // the true intersection over [0, 1]
  double sweep;                       // the angle the curve turns through (rad)
};

// One random instance of each kind of pair, its true curve an arc of the intersection.
std::vector<Pair> random_pairs(std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0, 1);
  const auto between = [&](double lo, double hi) { return lo + (hi - lo) * unit(random); };
  const Placement m = random_placement(random);
  const Vec3 o{0, 0, 0}, ex{1, 0, 0}, ey{0, 1, 0}, ez{0, 0, 1};
  const double start = between(0, 2 * kPi), sweep = between(1, 2 * kPi - 0.5);
  const auto angle = [=](double s) { return start + sweep * s; };
  std::vector<Pair> pairs;

  {  // An oblique plane through a cylinder: an ellipse.
    const double r = between(2, 40), c = between(-20, 20), tilt = between(0.1, 1.2);
    const Vec3 normal{-std::sin(tilt), 0, std::cos(tilt)};
    pairs.push_back({"plane and cylinder", Surface{Surface::Cylinder{m.frame(o, ez, ex), r}},
                     Surface{Surface::Plane{m.frame({0, 0, c}, normal, {std::cos(tilt), 0, std::sin(tilt)})}},
                     [=](double s) {
                       const double t = angle(s);
                       return m.point({r * std::cos(t), r * std::sin(t), c + std::tan(tilt) * r * std::cos(t)});
                     }, sweep});
  }
  {  // A sphere and a plane: a small circle.
    const double r = between(5, 50), h = between(-0.8, 0.8) * r, rho = std::sqrt(r * r - h * h);
    pairs.push_back({"sphere and plane", Surface{Surface::Sphere{m.frame(o, ez, ex), r}},
                     Surface{Surface::Plane{m.frame({0, 0, h}, ez, ex)}}, [=](double s) {
                       const double t = angle(s);
                       return m.point({rho * std::cos(t), rho * std::sin(t), h});
                     }, sweep});
  }
  {  // Two cylinders square to each other: a saddle-shaped space curve.
    const double r1 = between(2, 20), r2 = r1 * between(1.2, 3);
    pairs.push_back({"two cylinders", Surface{Surface::Cylinder{m.frame(o, ez, ex), r1}},
                     Surface{Surface::Cylinder{m.frame(o, ex, ey), r2}}, [=](double s) {
                       const double t = angle(s);
                       const double y = r1 * std::sin(t);
                       return m.point({r1 * std::cos(t), y, std::sqrt(r2 * r2 - y * y)});
                     }, sweep});
  }
  {  // A cone cut by an oblique plane.
    const double r0 = between(2, 20), half = between(0.1, 0.6), h = between(0, 10), a = between(-0.5, 0.5);
    const double tan_half = std::tan(half);
    const double tilt = std::atan(a);
    pairs.push_back({"cone and plane", Surface{Surface::Cone{m.frame(o, ez, ex), r0, std::sin(half), std::cos(half)}},
                     Surface{Surface::Plane{m.frame({0, 0, h}, {-std::sin(tilt), 0, std::cos(tilt)},
                                                    {std::cos(tilt), 0, std::sin(tilt)})}},
                     [=](double s) {
                       const double t = angle(s);
                       const double rho = (r0 + h * tan_half) / (1 - a * tan_half * std::cos(t));
                       return m.point({rho * std::cos(t), rho * std::sin(t), h + a * rho * std::cos(t)});
                     }, sweep});
  }
  {  // A torus cut across its tube: its outer circle at that height.
    const double major = between(10, 40), minor = major * between(0.1, 0.6), h = between(-0.8, 0.8) * minor;
    const double rho = major + std::sqrt(minor * minor - h * h);
    pairs.push_back({"torus and plane", Surface{Surface::Torus{m.frame(o, ez, ex), major, minor}},
                     Surface{Surface::Plane{m.frame({0, 0, h}, ez, ex)}}, [=](double s) {
                       const double t = angle(s);
                       return m.point({rho * std::cos(t), rho * std::sin(t), h});
                     }, sweep});
  }
  {  // A bicubic graph z = f(x, y) over [0, 60]² met by a cylinder about z inside it: x and y
     // are linear in u and v, so the curve is the patch at the circle's (u, v).
    std::vector<std::vector<Vec4>> net(4, std::vector<Vec4>(4));
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) net[i][j] = {20.0 * i, 20.0 * j, between(-10, 10), 1};
    }
    for (auto& row : net) {
      for (auto& h : row) {
        const Vec3 p = m.point({h.x, h.y, h.z});
        h = {p.x, p.y, p.z, 1};
      }
    }
    auto patch = NurbsSurface::create(3, 3, {0, 0, 0, 0, 1, 1, 1, 1}, {0, 0, 0, 0, 1, 1, 1, 1}, net);
    const double r = between(5, 25);
    const Vec3 centre{30, 30, 0};
    const Surface graph{std::move(*patch)};
    pairs.push_back({"B-spline patch and cylinder", graph, Surface{Surface::Cylinder{m.frame(centre, ez, ex), r}},
                     [=](double s) {
                       const double t = angle(s);
                       return *graph.point_at((30 + r * std::cos(t)) / 60, (30 + r * std::sin(t)) / 60);
                     }, sweep});
  }
  return pairs;
}

// The distance of a point from an Open CASCADE surface; a B-spline patch keeps its projector,
// whose set-up is the costly part.
class SurfaceDistance {
 public:
  explicit SurfaceDistance(const Handle(Geom_Surface) & surface) : surface_(surface) {
    if (surface->IsKind(STANDARD_TYPE(Geom_BSplineSurface))) {
      double u1, u2, v1, v2;
      surface->Bounds(u1, u2, v1, v2);
      patch_.emplace();
      patch_->Init(surface, u1, u2, v1, v2);
    }
  }
  double operator()(const Vec3& p) {
    if (patch_) {
      patch_->Perform(pnt(p));
      return patch_->NbPoints() > 0 ? patch_->LowerDistance() : 1e300;
    }
    GeomAPI_ProjectPointOnSurf projection(pnt(p), surface_);
    return projection.NbPoints() > 0 ? projection.LowerDistance() : 1e300;
  }

 private:
  Handle(Geom_Surface) surface_;
  std::optional<GeomAPI_ProjectPointOnSurf> patch_;
};

double worst_distance(const NurbsCurve& fit, SurfaceDistance a, SurfaceDistance b) {
  double worst = 0;
  const auto& k = fit.knots;
  for (std::size_t i = fit.degree; i + fit.degree + 1 < k.size(); ++i) {
    if (!(k[i + 1] > k[i])) continue;
    for (int j = 0; j < 64; ++j) {
      const Vec3 p = *fit.point_at(k[i] + (k[i + 1] - k[i]) * j / 64.0);
      worst = std::max({worst, a(p), b(p)});
    }
  }
  return worst;
}

TEST(ChartFitOcct, CoarseChartsOfTwoSurfaces) {
  std::mt19937 random(20231);
  double worst_of_all = 0;
  for (int round = 0; round < 3; ++round) {
    for (const Pair& pair : random_pairs(random)) {
      // Chords of 0.3 to 0.6 rad along the arc, as coarse as the charts of real parts.
      const int points = 2 + static_cast<int>(pair.sweep / std::uniform_real_distribution<double>(0.3, 0.6)(random));
      std::vector<Vec3> chart;
      for (int i = 0; i < points; ++i) chart.push_back(pair.curve(static_cast<double>(i) / (points - 1)));
      const IntersectionSurfaces two{IntersectionSurfaces::Two{pair.first, pair.second}};
      ChartSampler sampler{chart, &two, ChartRefinementCache{}};
      auto fit = fit_chart_with_fallback(sampler);
      ASSERT_TRUE(fit.ok()) << pair.name << ": " << fit.error().message();
      // Every chord was refined: the curve rests on more than the chart points.
      EXPECT_GT(densify_chart(sampler, 2).size(), chart.size()) << pair.name;
      const double worst =
          worst_distance(fit->curve, SurfaceDistance(occt_surface(pair.first)), SurfaceDistance(occt_surface(pair.second)));
      EXPECT_LE(worst, 0.001) << pair.name << " round " << round;
      worst_of_all = std::max(worst_of_all, worst);
    }
  }
  std::cout << "[ fitted   ] intersection curves within " << worst_of_all << " mm of both surfaces\n";
}

}  // namespace
}  // namespace tessora::xt
