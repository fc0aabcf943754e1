#include "xt/helical_surfaces.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "geometry/interpolate.hpp"
#include "geometry/symmetric_eigen.hpp"

#include "xt/curve_fit.hpp"
#include "xt/curve_parameters.hpp"
#include "xt/decode.hpp"
#include "xt/loop_seams.hpp"
#include "xt/revolution_surfaces.hpp"
#include "xt/topology.hpp"

namespace tessora::xt {
namespace {

// Samples a knot span along the winding direction: at most an eighth of a turn a step for the
// helices of any modeller's sweep (a rational arc spans a sixth of a turn, a cubic span half).
constexpr int kSpanSamples = 8;
constexpr double kMostStep = kFullTurn / 8;
// Lines along the winding direction checked across it, at these fractions of its domain.
constexpr double kAcross[] = {0, 0.5, 1};
// Points of the section a seam between two crossings is drawn through, past its first.
constexpr int kSectionSteps = 4;

double angle_about(const Frame& frame, const Vec3& p) { return frame_angle(frame, 1, 1, p); }

const NurbsSurface& nurbs_of(const Surface& surface) { return std::get<Surface::Nurbs>(surface.form); }

// The surface point at parameters across and along the winding direction.
std::optional<Vec3> surface_point(const NurbsSurface& surface, bool along_v, double across, double along) {
  auto p = along_v ? surface.point_at(across, along) : surface.point_at(along, across);
  if (!p) return std::nullopt;
  return *p;
}

// The parameters along the winding direction at which its lines are sampled: each knot span in
// `per_span`.
std::vector<double> winding_steps(const NurbsSurface& surface, bool along_v, int per_span) {
  const auto& knots = along_v ? surface.knots_v : surface.knots_u;
  const std::size_t degree = along_v ? surface.degree_v : surface.degree_u;
  std::vector<double> steps;
  if (knots.size() < 2 * degree + 2) return steps;
  const double lo = knots[degree], hi = knots[knots.size() - 1 - degree];
  for (std::size_t i = degree; i + degree + 1 < knots.size(); ++i) {
    const double a = knots[i], b = knots[i + 1];
    if (!(b > a)) continue;
    for (int j = 0; j < per_span; ++j) steps.push_back(a + (b - a) * j / per_span);
  }
  if (!steps.empty()) steps.push_back(hi);
  if (steps.empty() || !(hi > lo)) steps.clear();
  return steps;
}

// The domain across the winding direction.
std::optional<std::pair<double, double>> across_domain(const NurbsSurface& surface, bool along_v) {
  auto domain = along_v ? surface.u_domain() : surface.v_domain();
  if (!domain) return std::nullopt;
  return *domain;
}

// The angles about the frame's axis of the surface's line along the winding direction at
// `across`, unwrapped from the first; none where a point lies on the axis, cannot be evaluated,
// or a step turns against the others or by an eighth of a turn or more.
std::optional<std::vector<double>> unwrapped_line(const NurbsSurface& surface, const Frame& frame, bool along_v,
                                                  double across, const std::vector<double>& steps) {
  std::vector<double> angles;
  double sense = 0;
  for (const double t : steps) {
    const auto p = surface_point(surface, along_v, across, t);
    if (!p) return std::nullopt;
    const Vec3 d = *p - frame.origin;
    if ((d - d.dot(frame.z) * frame.z).length() <= 1e-6) return std::nullopt;
    const double a = angle_about(frame, *p);
    if (!std::isfinite(a)) return std::nullopt;
    if (angles.empty()) {
      angles.push_back(a);
      continue;
    }
    const double turned = std::remainder(a - angles.back(), kFullTurn);
    if (!(std::fabs(turned) < kMostStep) || turned * sense < 0) return std::nullopt;
    if (turned != 0) sense = turned > 0 ? 1 : -1;
    angles.push_back(angles.back() + turned);
  }
  return angles;
}

// How far the middle row of control points along the winding direction turns about the frame's
// axis, a step at a time: near the turning of the surface's lines, and cheap to tell.
double control_turning(const NurbsSurface& surface, const Frame& frame, bool along_v) {
  const auto& rows = surface.control_points;
  if (rows.empty() || rows.front().empty()) return 0;
  const std::size_t count = along_v ? rows.front().size() : rows.size();
  double turned = 0, previous = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const Vec4& h = along_v ? rows[rows.size() / 2][k] : rows[k][rows.front().size() / 2];
    const double a = angle_about(frame, Vec3{h.x / h.w, h.y / h.w, h.z / h.w});
    if (!std::isfinite(a)) return 0;
    if (k > 0) turned += std::remainder(a - previous, kFullTurn);
    previous = a;
  }
  return turned;
}

// The surface wound round the frame's axis along v or u, when every line along that direction
// (at the ends and the middle across it) turns steadily round the axis one way, more than a turn.
std::shared_ptr<HelicalSurface> wound(const Surface& surface, const Frame& frame) {
  const NurbsSurface& nurbs = nurbs_of(surface);
  for (const bool along_v : {true, false}) {
    if (!(std::fabs(control_turning(nurbs, frame, along_v)) > kFullTurn / 2)) continue;
    const auto steps = winding_steps(nurbs, along_v, kSpanSamples);
    const auto across = across_domain(nurbs, along_v);
    if (steps.empty() || !across) continue;
    std::optional<std::vector<double>> middle;
    double sense = 0;
    bool steady = true;
    for (const double f : kAcross) {
      const double at = across->first + f * (across->second - across->first);
      auto angles = unwrapped_line(nurbs, frame, along_v, at, steps);
      if (!angles) {
        steady = false;
        break;
      }
      const double turned = angles->back() - angles->front();
      if (!(std::fabs(turned) > kFullTurn) || turned * sense < 0) {
        steady = false;
        break;
      }
      sense = turned > 0 ? 1 : -1;
      if (f == 0.5) middle = std::move(angles);
    }
    if (!steady || !middle) continue;
    auto out = std::make_shared<HelicalSurface>();
    out->surface = surface;
    out->frame = frame;
    out->along_v = along_v;
    out->steps = steps;
    out->angles = std::move(*middle);
    out->middle = (across->first + across->second) / 2;
    return out;
  }
  return nullptr;
}

// The axes of the surfaces of revolution that faces on the surface meet along an edge.
std::vector<Frame> neighbours_axes(BodyWriter& writer, std::uint32_t surface_index) {
  const TransmitFile& file = *writer.file;
  std::vector<Frame> axes;
  std::vector<std::uint32_t> seen;
  for (const Node* face : faces_on_surface(writer, surface_index)) {
    for (const Node* loop : node_chain(file, field_pointer(*face, "loop"), "next")) {
      for (const Node* fin : loop_fins(file, *loop).fins) {
        const Node* edge = field_node(file, *fin, "edge");
        if (!edge) continue;
        const EdgeFins fins = edge_fins(file, *edge);
        for (const Node* other : {fins.first, fins.second}) {
          const Node* other_loop = other ? field_node(file, *other, "loop") : nullptr;
          const Node* other_face = other_loop ? field_node(file, *other_loop, "face") : nullptr;
          if (!other_face) continue;
          const std::uint32_t surface = field_pointer(*other_face, "surface");
          if (surface == surface_index || std::find(seen.begin(), seen.end(), surface) != seen.end()) continue;
          seen.push_back(surface);
          if (const auto revolved = revolved_surface(file, *other_face)) axes.push_back(*revolved_frame(*revolved));
        }
      }
    }
  }
  return axes;
}

// A frame whose x axis is some direction square to z.
Frame frame_about(const Vec3& origin, const Vec3& z) {
  const Vec3 seed = std::fabs(z.x) < 0.6 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  const Vec3 x = seed - seed.dot(z) * z;
  return Frame{origin, z, (1 / x.length()) * x};
}

// The axis fitted to the surface's middle line along the winding direction: the direction square
// to the changes of its unit tangents (a helix keeps one slope to its axis), through the centre of
// the circle that its points fit when seen along it. None when the line has too few points or
// its tangents do not turn.
std::optional<Frame> fitted_axis(const NurbsSurface& surface, bool along_v) {
  const auto steps = winding_steps(surface, along_v, 2);
  const auto across = across_domain(surface, along_v);
  if (steps.size() < 8 || !across) return std::nullopt;
  const double middle = (across->first + across->second) / 2;
  std::vector<Vec3> points, tangents;
  for (const double t : steps) {
    auto d = along_v ? surface.first_derivatives(middle, t) : surface.first_derivatives(t, middle);
    if (!d) return std::nullopt;
    const Vec3 tangent = along_v ? d->dv : d->du;
    if (!(tangent.length() > 0)) continue;
    points.push_back(d->point);
    tangents.push_back((1 / tangent.length()) * tangent);
  }
  if (points.size() < 8) return std::nullopt;
  Vec3 mean{0, 0, 0};
  for (const Vec3& t : tangents) mean = mean + t;
  mean = (1.0 / static_cast<double>(tangents.size())) * mean;
  geometry::Mat3 scatter{};
  for (const Vec3& t : tangents) {
    const Vec3 d = t - mean;
    for (std::size_t i = 0; i < 3; ++i) scatter.rows[i] = scatter.rows[i] + d[i] * d;
  }
  const auto eigen = geometry::symmetric_eigen3(scatter);
  // The tangents must spread in the plane square to the axis.
  if (!(eigen.values[1] > 1e-6 * static_cast<double>(tangents.size()))) return std::nullopt;
  Vec3 z = eigen.vectors[0];
  if (!(z.length() > 0)) return std::nullopt;
  z = (1 / z.length()) * z;
  // The circle x² + y² + D x + E y + F = 0 nearest the points seen along z, by least squares.
  const Frame plane = frame_about(points.front(), z);
  const Vec3 y = plane.y();
  geometry::Mat3 normal{};
  Vec3 right{0, 0, 0};
  for (const Vec3& p : points) {
    const Vec3 d = p - plane.origin;
    const double a = d.dot(plane.x), b = d.dot(y);
    const Vec3 row{a, b, 1};
    for (std::size_t i = 0; i < 3; ++i) normal.rows[i] = normal.rows[i] + row[i] * row;
    right = right + (-(a * a + b * b)) * row;
  }
  const double det = normal.determinant();
  if (!(std::fabs(det) > 0)) return std::nullopt;
  const geometry::Mat3 inverse = normal.adjugate() / det;
  const Vec3 solved{inverse.rows[0].dot(right), inverse.rows[1].dot(right), inverse.rows[2].dot(right)};
  const Vec3 centre = plane.origin + (-solved.x / 2) * plane.x + (-solved.y / 2) * y;
  if (!std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(centre.z)) return std::nullopt;
  return frame_about(centre, z);
}

}  // namespace

std::optional<Vec3> HelicalSurface::point(double across, double along) const {
  return surface_point(nurbs_of(surface), along_v, across, along);
}

std::optional<double> HelicalSurface::unwrapped(double across, double along) const {
  if (steps.empty()) return std::nullopt;
  const auto at = std::upper_bound(steps.begin(), steps.end(), along);
  const std::size_t j = at == steps.begin() ? 0 : static_cast<std::size_t>(at - steps.begin()) - 1;
  const auto on_line = point(middle, along), here = point(across, along);
  if (!on_line || !here) return std::nullopt;
  const double line = angles[j] + std::remainder(angle_about(frame, *on_line) - angles[j], kFullTurn);
  const double out = line + std::remainder(angle_about(frame, *here) - angle_about(frame, *on_line), kFullTurn);
  return std::isfinite(out) ? std::optional(out) : std::nullopt;
}

std::optional<HelicalSurface::Place> HelicalSurface::place(const Vec3& p) const {
  auto foot = geometry::project_point_to_surface(nurbs_of(surface), p, start_);
  if (!foot) return std::nullopt;
  Place out;
  out.across = along_v ? foot->u : foot->v;
  out.along = along_v ? foot->v : foot->u;
  const auto angle = unwrapped(out.across, out.along);
  if (!angle) return std::nullopt;
  out.unwrapped = *angle;
  return out;
}

std::optional<Curve> HelicalSurface::section(double angle, const Place& from, const Place& to) const {
  const NurbsSurface& nurbs = nurbs_of(surface);
  const auto domain = along_v ? nurbs.v_domain() : nurbs.u_domain();
  if (!domain) return std::nullopt;
  // The section at 2·kSectionSteps + 1 points evenly across: the even ones to draw it through,
  // the odd ones to check the drawing against.
  std::vector<Vec3> parameters, points;  // (u, v, 0) and the surface's points there
  std::vector<double> at;
  const int count = 2 * kSectionSteps;
  for (int i = 0; i <= count; ++i) {
    const double s = static_cast<double>(i) / count;
    const double across = from.across + s * (to.across - from.across);
    double along = from.along + s * (to.along - from.along);
    // Newton's steps along the winding direction onto the half-plane; the ends lie on it.
    for (int k = 0; k < 30 && i > 0 && i < count; ++k) {
      const auto a = unwrapped(across, along);
      auto d = along_v ? nurbs.first_derivatives(across, along) : nurbs.first_derivatives(along, across);
      if (!a || !d) return std::nullopt;
      const double miss = *a - angle;
      if (std::fabs(miss) < 1e-13) break;
      const Vec3 r = d->point - frame.origin;
      const Vec3 radial = r - r.dot(frame.z) * frame.z;
      const double rate = r.cross(along_v ? d->dv : d->du).dot(frame.z) / radial.dot(radial);
      if (!std::isfinite(rate) || rate == 0) return std::nullopt;
      along = std::clamp(along - miss / rate, domain->first, domain->second);
    }
    const auto p = point(across, along);
    if (!p) return std::nullopt;
    parameters.push_back(along_v ? Vec3{across, along, 0} : Vec3{along, across, 0});
    points.push_back(*p);
    at.push_back(s);
  }
  // A sweep whose profile lies in a half-plane through the axis (a thread's, a coil's) meets the
  // seam's half-plane along its line across the winding: that line itself, exact and a few points
  // long, where it runs the same way as the seam.
  bool across_line = from.across < to.across;
  for (const Vec3& p : parameters) {
    const double along = along_v ? p.y : p.x;
    across_line = across_line && std::fabs(along - from.along) <= 1e-12 * (domain->second - domain->first);
  }
  if (across_line) {
    auto turned = along_v ? Result<NurbsSurface>(nurbs) : geometry::transposed(nurbs);
    if (turned) {
      if (auto line = turned->iso_curve_at_v(from.along)) return Curve{std::move(*line)};
    }
  }
  // Else a cubic through the even points, where it passes the odd ones within a tenth of the
  // deviation a fitted curve may keep: a twisted sweep's section bends little across a thread.
  std::vector<Vec3> even;
  std::vector<double> even_at;
  for (int i = 0; i <= count; i += 2) {
    even.push_back(points[static_cast<std::size_t>(i)]);
    even_at.push_back(at[static_cast<std::size_t>(i)]);
  }
  if (auto drawn = geometry::interpolate_curve(even, 3, even_at)) {
    bool close = true;
    for (int i = 1; i < count && close; i += 2) {
      const auto p = drawn->point_at(at[static_cast<std::size_t>(i)]);
      close = p && (*p - points[static_cast<std::size_t>(i)]).length() <= kAcceptedFitDeviation / 10;
    }
    if (close) return Curve{std::move(*drawn)};
  }
  auto pcurve = geometry::interpolate_curve(parameters, 3, at);
  if (!pcurve) return std::nullopt;
  auto fitted = fit_sp_curve(surface, *pcurve, 0, 1);
  if (!fitted) return std::nullopt;
  return Curve{std::move(*fitted)};
}

std::shared_ptr<const HelicalSurface> helical_surface(BodyWriter& writer, std::uint32_t surface_index) {
  if (const auto it = writer.helical_surfaces.find(surface_index); it != writer.helical_surfaces.end()) return it->second;
  std::shared_ptr<const HelicalSurface> out;
  const Node* node = node_by_index(*writer.file, surface_index);
  if (node && node->type_name() == "B_SURFACE") {
    auto surface = read_surface(*writer.file, *node, 0);
    if (surface && std::holds_alternative<Surface::Nurbs>(surface->form)) {
      std::vector<Frame> axes = neighbours_axes(writer, surface_index);
      const NurbsSurface& nurbs = nurbs_of(*surface);
      for (const bool along_v : {true, false}) {
        if (const auto fitted = fitted_axis(nurbs, along_v)) axes.push_back(*fitted);
      }
      for (const Frame& axis : axes) {
        if ((out = wound(*surface, axis))) break;
      }
    }
  }
  return writer.helical_surfaces.emplace(surface_index, std::move(out)).first->second;
}

}  // namespace tessora::xt
