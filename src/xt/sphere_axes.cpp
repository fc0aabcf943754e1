#include "xt/sphere_axes.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "xt/curve_writer.hpp"
#include "xt/decode.hpp"
#include "xt/loop_seams.hpp"
#include "xt/revolution_surfaces.hpp"
#include "xt/shell_bounds.hpp"
#include "xt/topology.hpp"

namespace tessora::xt {
namespace {

// An edge that passes closer than this to a pole (radians) is taken to run through it: its
// longitude turns too fast there for a reader's projection onto the surface's parameters.
constexpr double kPoleClearance = 0.01;
// Directions tried for an axis when the stored one does not suit the faces.
constexpr int kAxisTries = 600;

Vec3 unit_of(const Vec3& v) { return (1 / v.length()) * v; }

// A loop's points in its direction on the unit sphere about the centre, each marked when it is a
// vertex where two distinct edges meet (a reader may find a pole there, as at a lune's tip).
struct LoopTrace {
  std::vector<Vec3> points;
  std::vector<bool> corner;
};

// The loop's points in its direction; none when a closed edge's direction cannot be told.
std::optional<LoopTrace> trace_loop(const TransmitFile& file, const std::vector<const Node*>& fins, const Vec3& centre) {
  LoopTrace trace;
  const auto add = [&](const Vec3& p, bool corner) {
    const Vec3 d = p - centre;
    if (!(d.length() > 0)) return;
    trace.points.push_back(unit_of(d));
    trace.corner.push_back(corner);
  };
  for (std::size_t k = 0; k < fins.size(); ++k) {
    const Node& fin = *fins[k];
    const Node* edge = field_node(file, fin, "edge");
    const auto start = vertex_point(file, field_pointer(*fins[(k + fins.size() - 1) % fins.size()], "vertex"));
    const auto end = vertex_point(file, field_pointer(fin, "vertex"));
    if (!edge) {
      if (end) add(*end, false);
      continue;
    }
    if (start && end && (*start - *end).length() > 1e-9) {
      // The points run towards the fin's vertex, which ends them.
      const Node* const one[] = {&fin};
      const auto points = loop_points(file, one, /*traced=*/true);
      for (std::size_t i = 0; i < points.size(); ++i) add(points[i], i + 1 == points.size());
      continue;
    }
    // A closed edge: its points follow its curve, which the edge runs with or against, and the
    // fin with or against the edge.
    const Node* curve = field_node(file, *edge, "curve");
    if (!curve) return std::nullopt;
    // Its points follow its curve: an intersection's chart, an SP-curve's pcurve, a B-spline.
    std::vector<Vec3> points = dense_edge_points(file, *edge);
    if (points.size() < 3) return std::nullopt;
    if (curve_sense(file, *curve) == reversed_sense(fin)) std::reverse(points.begin(), points.end());
    for (const Vec3& p : points) add(p, false);
  }
  if (trace.points.size() < 3) return std::nullopt;
  return trace;
}

// The faces on a sphere as measured about an axis: their loops traced, and which way each face's
// normal points (+1 out of the sphere).
struct SphereFace {
  std::vector<LoopTrace> loops;
  int outward = 1;
};

// The angle from the nearer pole of the axis to the segment between two unit vectors.
double pole_distance(const Vec3& axis, const Vec3& a, const Vec3& b) {
  double nearest = std::numbers::pi;
  for (const Vec3& pole : {axis, -1 * axis}) {
    const Vec3 ab = b - a;
    const double along = ab.dot(ab) > 0 ? std::clamp((pole - a).dot(ab) / ab.dot(ab), 0.0, 1.0) : 0.0;
    const double chord = (a + along * ab - pole).length();
    nearest = std::min(nearest, 2 * std::asin(std::min(1.0, chord / 2)));
  }
  return nearest;
}

// How the faces sit about an axis: whether each holds at most one pole, with its loops going
// round a pole it holds and no edge running through one, and how far the nearest point of any
// loop keeps from the poles.
struct AxisFit {
  bool suits = true;
  bool through_pole = false;
  double clearance = std::numbers::pi;
};

AxisFit fit_axis(const std::vector<SphereFace>& faces, const Vec3& axis) {
  AxisFit fit;
  Vec3 x = std::fabs(axis.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  x = unit_of(x - x.dot(axis) * axis);
  const Vec3 y = axis.cross(x);
  for (const SphereFace& face : faces) {
    double turns = 0, area = 0;
    for (const LoopTrace& loop : face.loops) {
      const std::size_t n = loop.points.size();
      std::optional<std::pair<double, double>> previous;  // (longitude, sine of latitude)
      std::optional<std::pair<double, double>> first;
      double turned = 0;
      for (std::size_t i = 0; i <= n; ++i) {
        const Vec3& p = loop.points[i % n];
        if (i < n) {
          fit.clearance = std::min(fit.clearance, std::acos(std::min(1.0, std::fabs(p.dot(axis)))));
          const Vec3& q = loop.points[(i + 1) % n];
          // A corner at a pole is where a reader puts one; an edge that runs past a pole is not.
          const bool at_pole_corner = (loop.corner[i] && std::fabs(p.dot(axis)) > 1 - 1e-12) ||
                                      (loop.corner[(i + 1) % n] && std::fabs(q.dot(axis)) > 1 - 1e-12);
          if (!at_pole_corner && pole_distance(axis, p, q) < kPoleClearance) fit.through_pole = true;
        }
        const double s = p.dot(axis);
        if (std::fabs(s) > 1 - 1e-12) continue;
        const std::pair<double, double> here{std::atan2(p.dot(y), p.dot(x)), s};
        if (!first) first = here;
        if (previous) {
          const double step = std::remainder(here.first - previous->first, 2 * std::numbers::pi);
          turned += step;
          // The area to the left of a loop, by Green's rule in (longitude, sine of latitude).
          area -= 0.5 * (here.second + previous->second) * step;
        }
        previous = here;
      }
      turns += turned / (2 * std::numbers::pi);
    }
    const long winding = std::lround(face.outward * turns);
    // A face whose loops go round no pole holds neither (its area to their left is positive) or
    // both, which no reader takes; one whose loops go round once holds one.
    if (std::labs(winding) > 1 || (winding == 0 && face.outward * area < 0)) fit.suits = false;
  }
  if (fit.through_pole) fit.suits = false;
  return fit;
}

// Directions spread evenly over the sphere.
Vec3 spread_direction(int i, int count) {
  const double z = 1 - (2.0 * i + 1) / count;
  const double r = std::sqrt(std::max(0.0, 1 - z * z));
  const double a = i * std::numbers::pi * (3 - std::sqrt(5.0));
  return {r * std::cos(a), r * std::sin(a), z};
}

std::optional<Frame> place_frame(BodyWriter& writer, std::uint32_t surface_index) {
  const TransmitFile& file = *writer.file;
  const Node* node = node_by_index(file, surface_index);
  if (!node || node->type_name() != "SPHERE") return std::nullopt;
  auto decoded = read_surface(file, *node, 0);
  if (!decoded) return std::nullopt;
  const auto* sphere = std::get_if<Surface::Sphere>(&decoded->form);
  if (!sphere) return std::nullopt;
  const Frame stored = sphere->frame;
  std::vector<SphereFace> faces;
  for (const Node* face : faces_on_surface(writer, surface_index)) {
    auto loops = face_loops(file, *face);
    if (!loops) return stored;
    SphereFace measured;
    measured.outward = reversed_sense(*face) == reversed_sense(*node) ? 1 : -1;
    for (const auto& fins : *loops) {
      // A loop of a lone vertex bounds nothing a pole could be in.
      if (fins.size() == 1 && field_pointer(*fins[0], "edge") == 0) continue;
      auto trace = trace_loop(file, fins, stored.origin);
      if (!trace) return stored;
      measured.loops.push_back(std::move(*trace));
    }
    if (!measured.loops.empty()) faces.push_back(std::move(measured));
  }
  if (faces.empty()) return stored;
  const AxisFit own = fit_axis(faces, stored.z);
  if (own.suits) return stored;
  std::optional<Vec3> best;
  double clearance = 0;
  for (int i = 0; i < kAxisTries; ++i) {
    const Vec3 axis = spread_direction(i, kAxisTries);
    const AxisFit fit = fit_axis(faces, axis);
    if (fit.suits && fit.clearance > clearance) {
      best = axis;
      clearance = fit.clearance;
    }
  }
  if (!best) {
    if (own.through_pole) {
      writer.note_fault("the faces on sphere " + std::to_string(node_key(*node)) +
                        " suit no axis: an edge runs through a pole of its own, and every other axis leaves a face "
                        "holding both poles or an edge through one");
    }
    return stored;
  }
  Frame frame = stored;
  frame.z = *best;
  Vec3 x = stored.x - stored.x.dot(*best) * *best;
  if (x.length() < 0.1) x = stored.z - stored.z.dot(*best) * *best;
  frame.x = unit_of(x);
  return frame;
}

}  // namespace

std::optional<Frame> sphere_frame(BodyWriter& writer, std::uint32_t surface_index) {
  if (const auto it = writer.sphere_frames.find(surface_index); it != writer.sphere_frames.end()) return it->second;
  auto frame = place_frame(writer, surface_index);
  return writer.sphere_frames.emplace(surface_index, frame).first->second;
}

void place_sphere_axis(BodyWriter& writer, std::uint32_t surface_index, Surface& surface) {
  auto* sphere = std::get_if<Surface::Sphere>(&surface.form);
  if (!sphere) return;
  if (const auto frame = sphere_frame(writer, surface_index)) sphere->frame = *frame;
}

}  // namespace tessora::xt
