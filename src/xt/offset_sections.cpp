#include "xt/offset_sections.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/surface_projection.hpp"

#include "xt/loop_seams.hpp"
#include "xt/topology.hpp"

namespace tessora::xt {
namespace {

// Where to cut a section that the faces reach as far as `reach` (the low end when `low`): at the
// knot nearest it on the far side within `margin` (or as near inside as a parameter found from
// points can stray), else the margin on.
double cut_at(const std::vector<double>& knots, double reach, double margin, bool low) {
  const double sign = low ? -1 : 1;
  double cut = reach + sign * margin;
  for (const double knot : knots) {
    const double beyond = sign * (knot - reach);
    if (beyond >= -1e-3 * margin && beyond <= margin && std::fabs(knot - reach) < std::fabs(cut - reach)) cut = knot;
  }
  return cut;
}

}  // namespace

void cut_offset_section(BodyWriter& writer, std::uint32_t surface_index, Surface::Offset& offset) {
  auto* swept = std::get_if<Surface::Swept>(&offset.base->form);
  const auto* section = swept ? std::get_if<Curve::Nurbs>(&swept->section.form) : nullptr;
  if (!section || swept->section.closed_domain()) return;
  const auto domain = section->domain();
  if (!domain) return;
  const TransmitFile& file = *writer.file;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const Node* face : faces_on_surface(writer, surface_index)) {
    for (const Node* loop : node_chain(file, field_pointer(*face, "loop"), "next")) {
      for (const Vec3& p : loop_points(file, loop_fins(file, *loop).fins, /*traced=*/true)) {
        const auto t = swept->section.closest_parameter(false, false, LineDistance{p, swept->direction});
        if (!t || !std::isfinite(*t)) return;
        lo = std::min(lo, *t);
        hi = std::max(hi, *t);
      }
    }
  }
  if (!(lo < hi)) return;
  const double margin = 1e-3 * (hi - lo);
  const double from = std::max(domain->first, cut_at(section->knots, lo, margin, true));
  const double to = std::min(domain->second, cut_at(section->knots, hi, margin, false));
  const double slack = 1e-9 * (domain->second - domain->first);
  if (from <= domain->first + slack && to >= domain->second - slack) return;
  auto cut = section->trimmed(from, to);
  if (!cut) return;
  Surface base{Surface::Swept{Curve{std::move(*cut)}, swept->direction}};
  offset.base = Owned<Surface>(std::move(base));
}

namespace {

// A B-spline surface runs on past an end by at most this share of its parameter range: past a
// face's edge by a fraction of a millimetre, not a new stretch of surface.
constexpr double kFarthestReach = 0.1;
// A point counts as past an end when it lies farther (mm) along the surface past its edge than a
// fit may keep: nearer, no reader misses it.

// An end of the box whose tangent along it is this short beside the tangent across it collapses.
constexpr double kCollapsed = 1e-6;

// How far, in each direction's parameter, loop points lie past the ends of the box: the low and
// high end of u, then of v (0 where none does).
struct Reach {
  double ends[2][2] = {{0, 0}, {0, 0}};
};

// The reach of the point past the box of the base, the point lying on the base or at `distance`
// along its normal.
void add_reach(const NurbsSurface& base, double distance, const std::pair<double, double> (&box)[2],
               const Vec3& p, Reach& reach) {
  const auto foot = geometry::project_point_to_surface(base, p);
  if (!foot) return;
  const auto d = base.first_derivatives(foot->u, foot->v);
  const auto normal = base.normal(foot->u, foot->v);
  if (!d || !normal) return;
  const Vec3 off = p - (foot->point + distance * *normal);
  const Vec3 along = off - off.dot(*normal) * *normal;
  if (along.length() <= kAcceptedFitDeviation) return;
  const double at[2] = {foot->u, foot->v};
  const Vec3 tangents[2] = {d->du, d->dv};
  for (int k = 0; k < 2; ++k) {
    const double speed = tangents[k].dot(tangents[k]);
    // Along an end that collapses to a point (a pole) the surface does not run on past it.
    const Vec3& across = tangents[1 - k];
    if (!(speed > 0) || !(across.length() > kCollapsed * std::sqrt(speed))) continue;
    const double step = along.dot(tangents[k]) / speed;
    const double edge = 1e-9 * (box[k].second - box[k].first);
    if (at[k] <= box[k].first + edge && step < 0) reach.ends[k][0] = std::max(reach.ends[k][0], -step);
    if (at[k] >= box[k].second - edge && step > 0) reach.ends[k][1] = std::max(reach.ends[k][1], step);
  }
}

// The surface's net with every line along one direction extended to [a, b]; none when a line
// cannot be.
std::optional<NurbsSurface> extended_net(const NurbsSurface& surface, bool along_u, double a, double b) {
  const auto& net = surface.control_points;
  const std::size_t rows = net.size(), columns = rows ? net.front().size() : 0;
  const std::size_t lines = along_u ? columns : rows;
  std::vector<std::vector<Vec4>> out(rows, std::vector<Vec4>(columns));
  std::vector<double> knots;
  for (std::size_t line = 0; line < lines; ++line) {
    std::vector<Vec4> points;
    if (along_u) {
      for (std::size_t i = 0; i < rows; ++i) points.push_back(net[i][line]);
    } else {
      points = net[line];
    }
    auto curve = NurbsCurve::create(along_u ? surface.degree_u : surface.degree_v,
                                    along_u ? surface.knots_u : surface.knots_v, std::move(points));
    if (!curve) return std::nullopt;
    auto longer = curve->extended(a, b);
    if (!longer) return std::nullopt;
    for (std::size_t i = 0; i < longer->control_points.size(); ++i) {
      (along_u ? out[i][line] : out[line][i]) = longer->control_points[i];
    }
    knots = longer->knots;
  }
  auto made = along_u ? NurbsSurface::create(surface.degree_u, surface.degree_v, knots, surface.knots_v, std::move(out))
                      : NurbsSurface::create(surface.degree_u, surface.degree_v, surface.knots_u, knots, std::move(out));
  if (!made) return std::nullopt;
  return std::move(*made);
}

}  // namespace

void reach_faces(BodyWriter& writer, std::span<const Node* const> faces, Surface::Offset& offset) {
  const auto* nurbs = std::get_if<Surface::Nurbs>(&offset.base->form);
  if (!nurbs) return;
  const double distance = offset.base_sense ? offset.distance : -offset.distance;
  const auto us = nurbs->u_domain();
  const auto vs = nurbs->v_domain();
  const auto closed = nurbs->closed_flags();
  if (!us || !vs || !closed) return;
  const std::pair<double, double> box[2] = {*us, *vs};
  Reach reach;
  const TransmitFile& file = *writer.file;
  for (const Node* face : faces) {
    for (const Node* loop : node_chain(file, field_pointer(*face, "loop"), "next")) {
      for (const Vec3& p : loop_points(file, loop_fins(file, *loop).fins, /*traced=*/true)) {
        add_reach(*nurbs, distance, box, p, reach);
      }
    }
  }
  NurbsSurface extended = *nurbs;
  bool changed = false;
  for (int k = 0; k < 2; ++k) {
    const bool closed_here = k == 0 ? closed->first : closed->second;
    const double length = box[k].second - box[k].first;
    const double low = reach.ends[k][0], high = reach.ends[k][1];
    if (closed_here || (low == 0 && high == 0)) continue;
    // Half as far again, for a reach estimated along the tangent at the edge.
    const double a = box[k].first - std::min(1.5 * low, kFarthestReach * length);
    const double b = box[k].second + std::min(1.5 * high, kFarthestReach * length);
    if (auto longer = extended_net(extended, k == 0, a, b)) {
      extended = std::move(*longer);
      changed = true;
    }
  }
  if (changed) offset.base = Owned<Surface>(Surface{std::move(extended)});
}

}  // namespace tessora::xt
