#include "xt/step_soundness.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/number_format.hpp"
#include "xt/blend_model.hpp"
#include "xt/curve_parameters.hpp"

namespace tessora::xt {
namespace {

constexpr std::size_t kMaxReaderDegree = 25;
constexpr int kOffsetGrid = 32;            // cells a side of the singularity grid
constexpr double kSingularNormal = 1e-9;  // |Su × Sv| at or below which the normal is undefined
constexpr double kParallelSine = 1e-12;   // sine of the angle at which two directions are parallel
constexpr double kNudge = 1e-4;           // of the way to the domain's middle, off a singular point

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The gap from |k| to the next larger double: a knot no farther than this after k is k again to a
// STEP reader, which adds up their multiplicities.
double ulp(double k) {
  const double a = std::fabs(k);
  return std::nextafter(a, std::numeric_limits<double>::infinity()) - a;
}

std::string plain(double value) { return format_plain(value); }

bool any_weight(std::span<const Vec4> points) {
  return std::any_of(points.begin(), points.end(), [](const Vec4& p) { return p.w != 1; });
}

// Derivatives longer than 1 are scaled to unit length before their cross product is compared, as
// offset evaluators do.
bool singular_at(const geometry::FirstDerivatives& d) {
  Vec3 du = d.du;
  Vec3 dv = d.dv;
  if (const double l = du.length(); l > 1) du = (1 / l) * du;
  if (const double l = dv.length(); l > 1) dv = (1 / l) * dv;
  return !(du.cross(dv).length() > kSingularNormal);
}

// The interior points of an edge measured against its faces: about one a millimetre along the
// edge, within these bounds. A fit may wander off its surface between points a few millimetres
// apart and touch it again at each one, so a fixed count misses a long edge's strays.
constexpr int kFewestEdgeSamples = 7;
constexpr int kMostEdgeSamples = 255;
constexpr double kEdgeSampleSpacing = 1.0;  // mm

// The parameter of a point on a curve: in closed form for lines and conics, by search on NURBS.
std::optional<double> parameter_of(const Curve& curve, const Vec3& p) {
  if (const auto* line = std::get_if<Curve::Line>(&curve.form)) return (p - line->point).dot(line->direction) / 1000;
  if (const auto* circle = std::get_if<Curve::Circle>(&curve.form)) return frame_angle(circle->frame, 1, 1, p);
  if (const auto* ellipse = std::get_if<Curve::Ellipse>(&curve.form)) {
    return frame_angle(ellipse->frame, ellipse->major, ellipse->minor, p);
  }
  return curve.closest_parameter(false, false, PointDistance{p});
}

constexpr double kKinkRatio = 1e-7;  // of the derivatives' length, by which they may differ

Vec4 minus(const Vec4& a, const Vec4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
Vec4 scaled(double s, const Vec4& a) { return {s * a.x, s * a.y, s * a.z, s * a.w}; }
double length4(const Vec4& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z + a.w * a.w); }

// The first kink along one direction of a homogeneous net, `point(i, j)` being point i along that
// direction in line j of `lines`. A knot repeated more often than the degree always breaks the
// net; one repeated as often as the degree, first at index r, is a kink where the derivatives
// either side, p·(P[r−1] − P[r−2]) / (k − k₋) and p·(P[r] − P[r−1]) / (k₊ − k), differ.
template <class Point>
Fault kink_fault(const char* what, std::size_t degree, const std::vector<double>& knots, std::size_t lines,
                 const Point& point) {
  if (degree < 1 || knots.size() < 2 * (degree + 1)) return std::nullopt;
  const double p = static_cast<double>(degree);
  std::size_t r = degree + 1;
  while (r + degree + 1 < knots.size()) {
    std::size_t end = r;
    while (end < knots.size() && knots[end] == knots[r]) ++end;
    if (end + degree >= knots.size()) break;  // the run reaches the last knots
    const std::size_t multiplicity = end - r;
    bool kink = multiplicity > degree;
    const double left = knots[r] - knots[r - 1], right = knots[end] - knots[r];
    for (std::size_t j = 0; multiplicity == degree && left > 0 && right > 0 && j < lines && !kink; ++j) {
      const Vec4 before = scaled(p / left, minus(point(r - 1, j), point(r - 2, j)));
      const Vec4 after = scaled(p / right, minus(point(r, j), point(r - 1, j)));
      kink = length4(minus(before, after)) > kKinkRatio * std::fmax(length4(before), length4(after));
    }
    if (kink) {
      return std::string("an offset surface's base ") + what + " has a kink at the knot " + plain(knots[r]) +
             " (multiplicity " + std::to_string(multiplicity) + " at degree " + std::to_string(degree) +
             "), which readers cannot offset";
    }
    r = end;
  }
  return std::nullopt;
}

Fault curve_kink_fault(const char* what, const Curve& curve) {
  const auto* nurbs = std::get_if<Curve::Nurbs>(&curve.form);
  if (!nurbs || !(nurbs->degree == 1 || any_weight(nurbs->control_points))) return std::nullopt;
  return kink_fault(what, nurbs->degree, nurbs->knots, 1,
                    [&](std::size_t i, std::size_t) { return nurbs->control_points[i]; });
}

}  // namespace

Fault direction_fault(const char* what, const Vec3& direction) {
  if (!finite(direction)) return std::string(what) + " is not finite";
  if (!(direction.length() > 1e-12)) return std::string(what) + " has no length";
  return std::nullopt;
}

Fault placement_fault(const Frame& frame) {
  if (auto fault = direction_fault("a placement's axis", frame.z)) return fault;
  if (auto fault = direction_fault("a placement's reference direction", frame.x)) return fault;
  if (frame.z.cross(frame.x).length() <= kParallelSine * frame.z.length() * frame.x.length()) {
    return "a placement's reference direction " + frame.x.debug_text() + " runs along its axis " +
           frame.z.debug_text();
  }
  return std::nullopt;
}

Fault radius_fault(const char* what, double radius, bool zero_allowed) {
  if (std::isfinite(radius) && (radius > 0 || (zero_allowed && radius == 0))) return std::nullopt;
  return std::string(what) + " has the radius " + plain(radius);
}

Fault cone_angle_fault(double angle) {
  if (angle > 0 && angle < std::numbers::pi / 2) return std::nullopt;
  return "a cone has the semi-angle " + plain(angle) + " rad";
}

Fault bspline_fault(const char* what, std::size_t degree, std::span<const double> knots, std::size_t points) {
  if (degree < 1 || degree > kMaxReaderDegree) {
    return std::string(what) + " has degree " + std::to_string(degree) + ", outside 1 to 25";
  }
  if (points < 2) return std::string(what) + " has fewer than two control points";
  std::size_t i = 0;
  while (i < knots.size()) {
    // A reader measures each knot against the first of its run.
    std::size_t j = i + 1;
    while (j < knots.size() && knots[j] - knots[i] <= ulp(knots[i])) ++j;
    const std::size_t multiplicity = j - i;
    const bool end = i == 0 || j == knots.size();
    if (multiplicity > degree + (end ? 1 : 0)) {
      const bool merged = knots[j - 1] != knots[i];
      return std::string(what) + " of degree " + std::to_string(degree) + " has the knot " + plain(knots[i]) + " " +
             std::to_string(multiplicity) + " times" + (merged ? " (knots a reader cannot tell apart)" : "");
    }
    i = j;
  }
  return std::nullopt;
}

Fault weights_fault(const char* what, std::span<const Vec4> points) {
  for (const Vec4& p : points) {
    if (!(std::isfinite(p.w) && p.w > 0)) return std::string(what) + " has the weight " + plain(p.w);
  }
  return std::nullopt;
}

Fault nurbs_curve_fault(const NurbsCurve& curve) {
  if (auto fault = bspline_fault("a B-spline curve", curve.degree, curve.knots, curve.control_points.size())) {
    return fault;
  }
  return weights_fault("a B-spline curve", curve.control_points);
}

Fault nurbs_surface_fault(const NurbsSurface& surface) {
  const std::size_t rows = surface.control_points.size();
  const std::size_t columns = rows ? surface.control_points.front().size() : 0;
  if (auto fault = bspline_fault("a B-spline surface in u", surface.degree_u, surface.knots_u, rows)) return fault;
  if (auto fault = bspline_fault("a B-spline surface in v", surface.degree_v, surface.knots_v, columns)) return fault;
  for (const auto& row : surface.control_points) {
    if (auto fault = weights_fault("a B-spline surface", row)) return fault;
  }
  return std::nullopt;
}

Fault singular_offset_base_fault(const NurbsSurface& base) {
  const auto us = base.u_domain();
  const auto vs = base.v_domain();
  if (!us || !vs) return "the base of an offset surface does not evaluate";
  const auto [u0, u1] = *us;
  const auto [v0, v1] = *vs;
  for (int i = 0; i <= kOffsetGrid; ++i) {
    const double u = i == kOffsetGrid ? u1 : i * (u1 - u0) / kOffsetGrid + u0;
    for (int j = 0; j <= kOffsetGrid; ++j) {
      const double v = j == kOffsetGrid ? v1 : j * (v1 - v0) / kOffsetGrid + v0;
      const auto d = base.first_derivatives(u, v);
      if (!d) return "the base of an offset surface does not evaluate at (" + plain(u) + ", " + plain(v) + ")";
      if (!singular_at(*d)) continue;
      // A pole or a cone's tip: an evaluator takes the normal from just inside, towards the middle
      // of the domain.
      const double du = (0.5 * (u0 + u1) - u) * kNudge, dv = (0.5 * (v0 + v1) - v) * kNudge;
      const auto inside = base.first_derivatives(u + du, v + dv);
      if (!inside || singular_at(*inside)) {
        return "an offset surface's base has no normal about (" + plain(u) + ", " + plain(v) + "), point " +
               d->point.debug_text();
      }
    }
  }
  return std::nullopt;
}

Fault kinked_offset_base_fault(const Surface& base) {
  if (const auto* nurbs = std::get_if<Surface::Nurbs>(&base.form)) {
    const auto& net = nurbs->control_points;
    const std::size_t rows = net.size();
    const std::size_t columns = rows ? net.front().size() : 0;
    const bool rational = std::any_of(net.begin(), net.end(), [](const auto& row) { return any_weight(row); });
    if (rational || nurbs->degree_u == 1) {
      if (auto fault = kink_fault("in u", nurbs->degree_u, nurbs->knots_u, columns,
                                  [&](std::size_t i, std::size_t j) { return net[i][j]; })) {
        return fault;
      }
    }
    if (!rational && nurbs->degree_v != 1) return std::nullopt;
    return kink_fault("in v", nurbs->degree_v, nurbs->knots_v, rows, [&](std::size_t i, std::size_t j) { return net[j][i]; });
  }
  if (const auto* spun = std::get_if<Surface::Spun>(&base.form)) return curve_kink_fault("profile", spun->profile);
  if (const auto* swept = std::get_if<Surface::Swept>(&base.form)) return curve_kink_fault("section", swept->section);
  return std::nullopt;
}

Fault whole_closed_curve_fault(const NurbsCurve& curve, const std::pair<Vec3, Vec3>& ends) {
  if (ends.first == ends.second || !Curve{curve}.closed_domain()) return std::nullopt;
  return "a closed curve is given whole to the edge between " + ends.first.debug_text() + " and " +
         ends.second.debug_text();
}

double vertex_gap_bound(double fit_tolerance, double edge_tolerance) {
  return std::fmax(50 * fit_tolerance, 2 * edge_tolerance);
}

double edge_surface_bound(double body_tolerance, double edge_tolerance) {
  constexpr double kWidenedByReaders = 0.05;  // mm
  return std::fmax(2 * edge_tolerance, body_tolerance) + kWidenedByReaders;
}

std::optional<CurveStretch> edge_stretch(const Curve& curve, const std::pair<Vec3, Vec3>& ends) {
  auto t0 = parameter_of(curve, ends.first);
  auto t1 = parameter_of(curve, ends.second);
  if (!t0 || !t1 || !std::isfinite(*t0) || !std::isfinite(*t1)) return std::nullopt;
  CurveStretch stretch;
  stretch.period = curve.period();
  if (stretch.period) {
    const double length = stretch.period->second - stretch.period->first;
    if (*t1 <= *t0 + 1e-12 * length) *t1 += length;
  } else if (*t1 < *t0) {
    std::swap(*t0, *t1);
  }
  stretch.t0 = *t0;
  stretch.t1 = *t1;
  return stretch;
}

std::optional<EndGap> edge_end_gap(const Curve& curve, const CurveStretch& stretch, const std::pair<Vec3, Vec3>& ends) {
  const auto a = stretch.point(curve, stretch.t0);
  const auto b = stretch.point(curve, stretch.t1);
  if (!a || !b) return std::nullopt;
  // The stretch runs forwards whichever way the edge runs along an open curve: its ends are
  // paired with the vertices the nearer way.
  const double direct = std::fmax((*a - ends.first).length(), (*b - ends.second).length());
  const double crossed = std::fmax((*a - ends.second).length(), (*b - ends.first).length());
  const bool pairs_directly = direct <= crossed;
  const double at_start = pairs_directly ? (*a - ends.first).length() : (*b - ends.first).length();
  const double at_end = pairs_directly ? (*b - ends.second).length() : (*a - ends.second).length();
  return EndGap{std::fmax(at_start, at_end), at_start >= at_end};
}

Result<Vec3> CurveStretch::point(const Curve& curve, double t) const {
  return period && std::holds_alternative<Curve::Nurbs>(curve.form) ? curve.point_extended(t, period)
                                                                     : curve.point_at(t);
}

namespace {

// How many interior points of the stretch are measured: its length, taken along the chords
// between the fewest samples and its ends, over the spacing.
int edge_sample_count(const Curve& curve, const CurveStretch& stretch) {
  double length = 0;
  std::optional<Vec3> last;
  for (int i = 0; i <= kFewestEdgeSamples + 1; ++i) {
    const auto point = stretch.point(curve, stretch.t0 + (stretch.t1 - stretch.t0) * i / (kFewestEdgeSamples + 1));
    if (!point) continue;
    if (last) length += (*point - *last).length();
    last = *point;
  }
  if (!std::isfinite(length)) return kFewestEdgeSamples;
  return static_cast<int>(std::clamp(std::ceil(length / kEdgeSampleSpacing), double{kFewestEdgeSamples},
                                     double{kMostEdgeSamples}));
}

// The farthest of the curve's sample points between its ends by the distance given; a point whose
// distance is none counts as 0.
template <typename Distance>
std::optional<Stray> farthest_sample(const Curve& curve, const CurveStretch& stretch, Distance distance_of) {
  std::optional<Stray> farthest;
  const int samples = edge_sample_count(curve, stretch);
  for (int i = 1; i <= samples; ++i) {
    const double t = stretch.t0 + (stretch.t1 - stretch.t0) * i / (samples + 1);
    const auto point = stretch.point(curve, t);
    if (!point) continue;
    const auto distance = distance_of(*point);
    if (!distance) {
      if (!farthest) farthest = Stray{};
      continue;
    }
    if (!farthest || *distance > farthest->distance) farthest = Stray{*distance, *point};
  }
  return farthest;
}

}  // namespace

std::optional<Stray> edge_stray(const Curve& curve, const CurveStretch& stretch, const Surface& surface) {
  // Measured to the surface as a reader bounds it: an edge that runs past the edge of a B-surface
  // or of an offset of one lies on no part of it a reader has, however well it fits the surface's
  // continuation (Open CASCADE integrated such a face only over the box and meshed it beyond).
  return farthest_sample(curve, stretch, [&](const Vec3& p) { return surface.distance_as_bounded(p); });
}

std::optional<Stray> edge_stray(const Curve& curve, const std::pair<Vec3, Vec3>& ends, const Curve& other,
                                const std::pair<Vec3, Vec3>& other_ends) {
  const auto own = edge_stretch(curve, ends);
  const auto stretch = edge_stretch(other, other_ends);
  if (!own || !stretch) return std::nullopt;
  const auto& [t0, t1, period] = *stretch;
  return farthest_sample(curve, *own, [&](const Vec3& p) -> std::optional<double> {
    // The nearest end, unless the foot on the whole curve lies between the ends: the piece's
    // nearest point is then no farther than the foot.
    double nearest = std::fmin((p - other_ends.first).length(), (p - other_ends.second).length());
    const auto foot = project_to_curve(other, p);
    if (foot) {
      double t = foot->first;
      if (period) t = wrap_parameter(t, t0, t0 + (period->second - period->first));
      if (t0 <= t && t <= t1) nearest = std::fmin(nearest, (p - foot->second).length());
    }
    return nearest;
  });
}

std::optional<Vec3> seam_line_crossing(const Curve& curve, const CurveStretch& stretch, const Frame& frame, double low,
                                       double high) {
  // The seam's ends lie on the edges it joins, which cross it there.
  const double margin = 1e-6 * (1 + std::fabs(high - low));
  const auto samples = turn_samples(curve, stretch.t0, stretch.t1, frame);
  for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
    const Vec3& p = samples[i].point;
    const Vec3& q = samples[i + 1].point;
    const double a = frame_angle(frame, 1, 1, p), b = frame_angle(frame, 1, 1, q);
    if ((a < 0) == (b < 0) || !(std::fabs(b - a) < std::numbers::pi)) continue;
    const Vec3 at = p + (a / (a - b)) * (q - p);
    const double h = (at - frame.origin).dot(frame.z);
    if (low + margin < h && h < high - margin) return at;
  }
  return std::nullopt;
}

}  // namespace tessora::xt
