// The decoded geometry of a transmit file: placements, curves and surfaces in millimetres, with
// their evaluation, point inversion and signed distance. Decoded values own all they hold and
// outlive the file they came from.
//
// Units: the file's metres are multiplied by 1000 once, when a value is decoded (positions,
// radii, offset distances, model-space control points). Directions, weights, knots, a cone's
// half-angle sine and cosine and parameter-space curves stay as stored, and so do parameters: a
// line's parameter counts metres along its direction, plane parameters are metres, angles are
// radians and NURBS parameters are values of their own knots.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/error.hpp"
#include "geometry/constants.hpp"
#include "geometry/curve.hpp"
#include "geometry/surface.hpp"
#include "geometry/surface_projection.hpp"
#include "geometry/vec.hpp"

namespace tessora::xt {

using geometry::kFullTurn;
using geometry::kInfinity;
using geometry::NurbsCurve;
using geometry::NurbsSurface;
using geometry::Vec3;
using geometry::Vec4;

// Millimetres in one of the file's metres.
inline constexpr double kMetre = 1000.0;

// Lambdas joined into one visitor of a decoded form.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A placement: origin in millimetres, unit axis z and unit reference direction x ⟂ z. The third
// axis y = z × x is not stored.
struct Frame {
  Vec3 origin;
  Vec3 z;
  Vec3 x;

  Vec3 y() const { return z.cross(x); }
  std::string debug_text() const;
};

// A function of a curve point that a parameter search minimises, passed without owning it.
class ObjectiveRef {
 public:
  template <class F>
  ObjectiveRef(const F& f)  // NOLINT: implicit, like a function reference
      : object_(&f), call_([](const void* o, const Vec3& p) -> double { return (*static_cast<const F*>(o))(p); }) {}
  double operator()(const Vec3& point) const { return call_(object_, point); }

 private:
  const void* object_;
  double (*call_)(const void*, const Vec3&);
};

struct Curve {
  struct Line {
    Vec3 point;      // mm
    Vec3 direction;  // unit
  };
  struct Circle {
    Frame frame;
    double radius;
  };
  struct Ellipse {
    Frame frame;
    double major;
    double minor;
  };
  using Nurbs = NurbsCurve;
  using Form = std::variant<Line, Circle, Ellipse, Nurbs>;

  Form form;

  // The point at t: a line at point + 1000·t·direction, a circle or ellipse at angle t, a NURBS
  // curve at its knot parameter t (clamped into its domain).
  Result<Vec3> point_at(double t) const;
  // The unit direction in which the point moves as t grows; none where it vanishes.
  std::optional<Vec3> tangent(double t) const;
  // (0, 2π) for circles and ellipses, the knot domain of a valid NURBS curve, none for lines.
  std::optional<std::pair<double, double>> domain() const;
  // The domain of a NURBS curve whose ends meet within 1e-6 mm; none otherwise.
  std::optional<std::pair<double, double>> closed_domain() const;
  // The parameters once round a curve that closes on itself: (0, 2π) for circles and ellipses,
  // closed_domain() for NURBS curves, none for lines.
  std::optional<std::pair<double, double>> period() const;
  // point_at, but defined for every t on a NURBS curve: wrapped on a closed one, continued along
  // the end chords beyond the ends of an open one.
  Result<Vec3> point_extended(double t) const;
  // The same with closed_domain() computed beforehand, for callers that evaluate many points.
  Result<Vec3> point_extended(double t, const std::optional<std::pair<double, double>>& closed) const;
  // The parameter at which the objective of the curve point settles in a sampled scan refined
  // by Brent's minimisation; none when the curve cannot be searched or the objective there is
  // not finite. The objective is taken for a distance: besides the best sample's basin, the scan
  // settles the few others whose samples lie above it by less than their chords to their
  // neighbours, and the least value of all wins. The extension flags matter only for an open NURBS curve; `within` further bounds
  // the parameters searched.
  //
  // With a start, the scan walks downhill from the sample that won last time instead of
  // evaluating every sample, and stores the sample it settles on: for a caller whose objectives
  // change little from one call to the next (the same surface's distance at nearby points). A
  // walk that reaches the end of the samples or goes further than a few dozen samples is given up
  // for the whole scan. The walk's sample brackets the same minimisation as the scan's whenever
  // both settle in the same basin, so the answer is then the same to the bit; the walk settles
  // no other basin.
  struct ScanStart {
    std::optional<std::size_t> sample;
  };
  std::optional<double> closest_parameter(bool extend_start, bool extend_end, ObjectiveRef objective,
                                          const std::optional<std::pair<double, double>>& within = std::nullopt,
                                          ScanStart* start = nullptr) const;

  std::string debug_text() const;
};

// t wrapped into [lo, hi) (wrap_period over hi − lo): the parameter of a closed curve or
// surface direction taken into its one period.
double wrap_parameter(double t, double lo, double hi);

// The objectives of closest_parameter, each a function of the curve point C (mm).
struct PointDistance {  // |C − P|
  Vec3 point;
  double operator()(const Vec3& c) const;
};
struct LineDistance {  // distance of C from the line through A along the unit d
  Vec3 point;
  Vec3 direction;
  double operator()(const Vec3& c) const;
};
struct CircleResidual {  // hypot(n·(C − M), |C − M| − r)
  Vec3 centre;
  Vec3 normal;
  double radius;
  double operator()(const Vec3& c) const;
};
struct TwoSphereResidual {  // hypot(|C − A| − r, |C − B| − r)
  Vec3 a;
  Vec3 b;
  double radius;
  double operator()(const Vec3& c) const;
};

// The signed distance of a point from a surface, positive on the side the normal points to.
struct SurfaceDistance {
  double distance;  // mm
  Vec3 normal;      // unit, along ∂P/∂u × ∂P/∂v at the foot point
  // The foot point lies on the surface's continuation, not on the surface as bounded: past an
  // end of an open spun profile or swept section, or at the edge of a B-surface with the point
  // off the normal there. Distances keep measuring to the continuation, which projections near
  // a boundary need; a point meant to lie on the surface must not be beyond.
  bool beyond = false;
};

// An owned value on the heap that copies deeply: the base surface of an offset.
template <class T>
class Owned {
 public:
  explicit Owned(T value) : value_(std::make_unique<T>(std::move(value))) {}
  Owned(const Owned& other) : value_(std::make_unique<T>(*other.value_)) {}
  Owned(Owned&&) noexcept = default;
  Owned& operator=(const Owned& other) {
    if (this != &other) value_ = std::make_unique<T>(*other.value_);
    return *this;
  }
  Owned& operator=(Owned&&) noexcept = default;
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_.get(); }

 private:
  std::unique_ptr<T> value_;
};

// Where the last foot of a surface distance lay, kept by a caller that measures nearby points one
// after the other: the next foot is sought from there first (a B-surface's parameters, or the
// sample of a spun profile's or swept section's scan), with the full search where that fails.
struct DistanceStart {
  geometry::ProjectionStart nurbs;
  Curve::ScanStart curve;
  // What the search of a spun surface's profile works out the same at every point, kept from
  // the first: whether the profile is continued past each end and how far, and its closed domain.
  struct SpunRange {
    bool extend_start = true;
    bool extend_end = true;
    std::optional<std::pair<double, double>> bounds;
    std::optional<std::pair<double, double>> closed;
  };
  std::optional<SpunRange> spun;
};

struct Surface {
  struct Plane {
    Frame frame;
  };
  struct Cylinder {
    Frame frame;
    double radius;
  };
  struct Cone {
    Frame frame;
    double radius;  // at the frame origin
    double sin;     // of the half angle, as stored
    double cos;
  };
  struct Sphere {
    Frame frame;
    double radius;
  };
  struct Torus {
    Frame frame;
    double major;  // negative for a lemon
    double minor;
  };
  using Nurbs = NurbsSurface;
  struct Offset {
    Owned<Surface> base;
    bool base_sense;  // false when the base node's sense is '-'
    double distance;
  };
  struct Spun {
    Curve profile;
    Vec3 axis_point;
    Vec3 axis;  // unit
  };
  struct Swept {
    Curve section;
    Vec3 direction;  // unit
  };
  using Form = std::variant<Plane, Cylinder, Cone, Sphere, Torus, Nurbs, Offset, Spun, Swept>;

  Form form;

  // The curve along u that a swept surface moves (its section) or a spun one turns (its profile);
  // none for other kinds.
  const Curve* section() const;
  Curve* section() { return const_cast<Curve*>(std::as_const(*this).section()); }

  // The point at (u, v) in the surface's own parameters. An offset of a B-spline surface closed
  // in a direction is taken a period back past the end of its range there.
  Result<Vec3> point_at(double u, double v) const;
  // The parameter ranges over which the surface closes on itself, in u and in v: a NURBS
  // surface's closed directions, the closed section or profile of a swept or spun surface (its
  // u), and those of an offset's base. None for the angles of analytic surfaces, which repeat by
  // themselves.
  using Period = std::optional<std::pair<double, double>>;
  std::pair<Period, Period> periods() const;
  // The unit normal along ∂P/∂u × ∂P/∂v: the kernel's for NURBS, central differences otherwise.
  Result<Vec3> normal(double u, double v) const;
  // The foot point's normal and the signed distance of a point; none when either cannot be
  // determined. A NURBS surface fills run-once caches on first use: it stays on one thread.
  std::optional<SurfaceDistance> signed_distance(const Vec3& point, DistanceStart* start = nullptr) const;
  // The distance of a point from the surface as a reader bounds it: an offset of a B-surface ends
  // where its base's parameter box does, so a point past there lies as far as the nearest point
  // of that edge of the offset (the continuation signed_distance measures to does not count).
  // Other surfaces are measured as signed_distance does: a B-surface's own continuation stays
  // within what its faces' edges may keep (a blend's loft ends at the face's stretch, and its
  // edges run a hair past it). None when the distance cannot be determined.
  std::optional<double> distance_as_bounded(const Vec3& point, DistanceStart* start = nullptr) const;

  std::string debug_text() const;
};

// The same form with the same values, bit for bit (−0 differs from 0, NaN matches NaN): decoded
// geometry that computations given it cannot tell apart.
bool same_curve_bits(const Curve& a, const Curve& b);
bool same_surface_bits(const Surface& a, const Surface& b);

// (h, r): the axial coordinate of C and its radial vector about the axis through `axis_point`.
std::pair<double, Vec3> split_along_axis(const Vec3& axis_point, const Vec3& axis, const Vec3& c);

}  // namespace tessora::xt
