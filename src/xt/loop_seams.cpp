#include "xt/loop_seams.hpp"

#include <algorithm>
#include <numbers>
#include <unordered_set>

#include "xt/curve_parameters.hpp"
#include "xt/decode.hpp"
#include "xt/revolution_surfaces.hpp"
#include "xt/pcurve_samples.hpp"
#include "xt/shell_bounds.hpp"
#include "xt/sp_curves.hpp"
#include "xt/topology.hpp"

namespace tessora::xt {
namespace {

// The points of an edge on an SP-curve, which has no 3D curve to sample: its pcurve's samples
// mapped onto its surface, from the one nearest the edge's first vertex to the one nearest its
// other (all of them round a closed edge). None when the SP-curve cannot be read.
std::vector<Vec3> sp_curve_edge_points(const TransmitFile& file, const Node& edge) {
  const Node* curve_node = node_by_index(file, field_pointer(edge, "curve"));
  if (!curve_node || curve_node->type_name() != "SP_CURVE") return {};
  auto sp = read_sp_curve(file, *curve_node);
  if (!sp) return {};
  const auto domain = Curve{sp->curve2d}.domain();
  if (!domain) return {};
  std::vector<double> parameters;
  for (int i = 0; i <= 16; ++i) parameters.push_back(domain->first + i * (domain->second - domain->first) / 16);
  auto mapped = pcurve_points_at(sp->curve2d, sp->surface, parameters);
  if (!mapped) return {};
  std::vector<Vec3> points = std::move(*mapped);
  const EdgeFins fins = edge_fins(file, edge);
  if (points.empty() || !fins.first || !fins.second) return points;
  const auto first = vertex_point(file, field_pointer(*fins.first, "vertex"));
  const auto second = vertex_point(file, field_pointer(*fins.second, "vertex"));
  if (!first || !second || (*first - *second).length() <= 1e-9) return points;
  const auto nearest = [&](const Vec3& to) {
    return static_cast<std::size_t>(std::min_element(points.begin(), points.end(), [&](const Vec3& a, const Vec3& b) {
                                      return (a - to).length() < (b - to).length();
                                    }) - points.begin());
  };
  const std::size_t from = nearest(*first), to = nearest(*second);
  return {points.begin() + static_cast<std::ptrdiff_t>(std::min(from, to)),
          points.begin() + static_cast<std::ptrdiff_t>(std::max(from, to)) + 1};
}

// A fin's points: its edge's samples run towards the fin's vertex, then that vertex.
std::vector<Vec3> fin_points(const TransmitFile& file, const Node& fin) {
  std::vector<Vec3> samples;
  if (const Node* edge = node_by_index(file, field_pointer(fin, "edge"))) {
    samples = edge_sample_points(file, *edge);
    if (samples.empty()) samples = sp_curve_edge_points(file, *edge);
  }
  auto vertex = vertex_point(file, field_pointer(fin, "vertex"));
  if (vertex && samples.size() > 1 && (samples.front() - *vertex).length() < (samples.back() - *vertex).length()) {
    std::reverse(samples.begin(), samples.end());
  }
  if (vertex) samples.push_back(*vertex);
  return samples;
}

// The surface a seam is measured on: the face's surface, a spun line or circle taken for the
// cylinder, cone, sphere or torus it is written as. None for other surfaces, and for tori whose
// tube crosses the axis, which are written as B-spline surfaces with their seam fixed.
std::optional<Surface> revolved_surface(const TransmitFile& file, const Node& face) {
  const Node* node = field_node(file, face, "surface");
  if (!node) return std::nullopt;
  const std::string_view type = node->type_name();
  if (type != "CYLINDER" && type != "CONE" && type != "SPHERE" && type != "TORUS" && type != "SPUN_SURF") {
    return std::nullopt;
  }
  auto surface = read_surface(file, *node, 0);
  if (!surface) return std::nullopt;
  if (const auto* spun = std::get_if<Surface::Spun>(&surface->form)) {
    auto analytic = spun_as_analytic(spun->profile, spun->axis_point, spun->axis);
    if (!analytic || !*analytic) return std::nullopt;
    *surface = std::move((*analytic)->surface);
  }
  if (!revolved_frame(*surface)) return std::nullopt;
  if (const auto* torus = std::get_if<Surface::Torus>(&surface->form); torus && torus->major < torus->minor) {
    return std::nullopt;
  }
  return std::move(*surface);
}

// The meridian circle of a sphere or torus in the half-plane of the frame's x axis.
std::optional<std::pair<Vec3, double>> meridian_circle(const Surface& surface, const Frame& frame) {
  if (const auto* sphere = std::get_if<Surface::Sphere>(&surface.form)) return std::pair{frame.origin, sphere->radius};
  if (const auto* torus = std::get_if<Surface::Torus>(&surface.form)) {
    return std::pair{frame.origin + torus->major * frame.x, torus->minor};
  }
  return std::nullopt;
}

std::optional<FaceSeam> plan_face_seam(BodyWriter& writer, const Node& face) {
  const TransmitFile& file = *writer.file;
  const auto surface = revolved_surface(file, face);
  if (!surface) return std::nullopt;
  const Frame& frame = *revolved_frame(*surface);
  auto loops = face_loops(file, face);
  if (!loops || loops->size() < 2) return std::nullopt;
  // An edge used twice already is a seam.
  std::unordered_set<std::uint32_t> edges;
  for (const auto& loop : *loops) {
    for (const Node* fin : loop) {
      const std::uint32_t edge = field_pointer(*fin, "edge");
      if (edge != 0 && !edges.insert(edge).second) return std::nullopt;
    }
  }
  const auto angle = [&](const Vec3& p) -> std::optional<double> {
    const double a = frame_angle(frame, 1, 1, p);
    return std::isfinite(a) ? std::optional(a) : std::nullopt;
  };
  struct Round {
    std::size_t loop;
    int turn;
  };
  std::vector<Round> round;
  std::vector<std::pair<double, double>> sweeps;
  bool along_axis = false;
  for (std::size_t i = 0; i < loops->size(); ++i) {
    const auto& fins = (*loops)[i];
    const auto stretch = loop_stretch(loop_points(file, fins), kFullTurn, angle);
    if (!stretch || !std::isfinite(stretch->turned)) return std::nullopt;
    if (std::fabs(stretch->turned) <= std::numbers::pi) {
      if (stretch->hi - stretch->lo >= kFullTurn) return std::nullopt;
      const double lo = wrap_period(stretch->lo, 0, kFullTurn);
      sweeps.emplace_back(lo, lo + (stretch->hi - stretch->lo));
      continue;
    }
    round.push_back({i, stretch->turned > 0 ? 1 : -1});
    // The vertices of a loop round the axis, and whether an edge of it runs along the axis: its
    // points keep one angle between two distinct vertices.
    for (std::size_t k = 0; k < fins.size(); ++k) {
      const auto from = vertex_point(file, field_pointer(*fins[(k + fins.size() - 1) % fins.size()], "vertex"));
      const auto to = vertex_point(file, field_pointer(*fins[k], "vertex"));
      if (!to) continue;
      const double a = wrap_period(frame_angle(frame, 1, 1, *to), 0, kFullTurn);
      sweeps.emplace_back(a, a);
      if (!from || (*to - *from).length() <= 1e-6) continue;
      bool constant = true;
      for (const Vec3& p : fin_points(file, *fins[k])) {
        constant = constant && std::fabs(std::remainder(frame_angle(frame, 1, 1, p) - a, kFullTurn)) <= 1e-9;
      }
      constant = constant && std::fabs(std::remainder(frame_angle(frame, 1, 1, *from) - a, kFullTurn)) <= 1e-9;
      along_axis = along_axis || constant;
    }
  }
  if (round.size() != 2 || round[0].turn == round[1].turn || !along_axis) return std::nullopt;
  const auto gap = widest_gap_middle(std::move(sweeps), kFullTurn);
  if (!gap) return std::nullopt;
  Frame seam = frame;
  seam.x = std::cos(*gap) * frame.x + std::sin(*gap) * frame.y();
  // Each loop round the axis crosses the seam's half-plane once, between two of its points.
  std::vector<SeamCrossing> crossings;
  for (const Round& r : round) {
    const auto& fins = (*loops)[r.loop];
    std::vector<std::vector<Vec3>> points;
    for (const Node* fin : fins) points.push_back(fin_points(file, *fin));
    std::optional<Vec3> previous;
    for (auto it = points.rbegin(); it != points.rend() && !previous; ++it) {
      if (!it->empty()) previous = it->back();
    }
    if (!previous) return std::nullopt;
    int found = 0;
    for (std::size_t k = 0; k < fins.size(); ++k) {
      for (const Vec3& p : points[k]) {
        const double a0 = frame_angle(seam, 1, 1, *previous), a1 = frame_angle(seam, 1, 1, p);
        if (((a0 < 0) != (a1 < 0)) && std::fabs(a1 - a0) < std::numbers::pi) {
          ++found;
          crossings.push_back({r.loop, k, field_pointer(*fins[k], "edge"), *previous + (a0 / (a0 - a1)) * (p - *previous),
                               r.turn});
        }
        previous = p;
      }
    }
    if (found != 1 || crossings.back().edge == 0) return std::nullopt;
  }
  return FaceSeam{seam, {crossings[0], crossings[1]}, meridian_circle(*surface, seam)};
}

}  // namespace

Result<std::vector<std::vector<const Node*>>> face_loops(const TransmitFile& file, const Node& face) {
  std::vector<std::vector<const Node*>> loops;
  for (const Node* loop : node_chain(file, field_pointer(face, "loop"), "next")) {
    LoopFins ring = loop_fins(file, *loop);
    if (ring.broken) return xt_error("loop " + std::to_string(loop->index) + " is not a closed ring of fins");
    // A STEP edge loop needs at least one edge, and readers crash on an empty one.
    if (ring.fins.empty()) return xt_error("loop " + std::to_string(loop->index) + " has no fins");
    loops.push_back(std::move(ring.fins));
  }
  return loops;
}

std::vector<Vec3> loop_points(const TransmitFile& file, std::span<const Node* const> fins) {
  std::vector<Vec3> points;
  for (const Node* fin : fins) {
    const auto more = fin_points(file, *fin);
    points.insert(points.end(), more.begin(), more.end());
  }
  return points;
}

const std::vector<const Node*>& faces_on_surface(BodyWriter& writer, std::uint32_t surface_index) {
  if (!writer.faces_by_surface) {
    auto& faces = writer.faces_by_surface.emplace();
    for (const Node& node : writer.file->nodes) {
      if (node.type_name() == "FACE") faces[field_pointer(node, "surface")].push_back(&node);
    }
  }
  static const std::vector<const Node*> none;
  const auto on_surface = writer.faces_by_surface->find(surface_index);
  return on_surface == writer.faces_by_surface->end() ? none : on_surface->second;
}

std::optional<std::pair<double, double>> loop_sweep(const Frame& frame, const std::vector<Vec3>& points) {
  const auto stretch =
      loop_stretch(points, kFullTurn, [&](const Vec3& p) -> std::optional<double> { return frame_angle(frame, 1, 1, p); });
  if (!stretch || !std::isfinite(stretch->turned) || std::fabs(stretch->turned) > std::numbers::pi) return std::nullopt;
  return std::make_pair(stretch->lo, stretch->hi);
}

std::optional<double> widest_gap_middle(std::vector<std::pair<double, double>> sweeps, double period) {
  if (sweeps.empty()) return std::nullopt;
  std::sort(sweeps.begin(), sweeps.end());
  // The widest stretch between the end of the sweeps covered so far and the next one's start,
  // once round (the first sweep again, a turn on, closes the circle); a sweep past a whole turn
  // covers the start of the circle as well.
  double reach = sweeps.front().second, widest = 0, best = 0;
  for (const auto& sweep : sweeps) reach = std::max(reach, sweep.second - period);
  for (std::size_t i = 1; i <= sweeps.size(); ++i) {
    const double next = i < sweeps.size() ? sweeps[i].first : sweeps.front().first + period;
    if (next - reach > widest) {
      widest = next - reach;
      best = reach + widest / 2;
    }
    if (i < sweeps.size()) reach = std::max(reach, sweeps[i].second);
  }
  if (!(widest > 1e-6 * period / kFullTurn)) return std::nullopt;
  return best;
}

const std::optional<FaceSeam>& face_seam(BodyWriter& writer, const Node& face) {
  if (const auto it = writer.face_seams.find(face.index); it != writer.face_seams.end()) return it->second;
  auto seam = plan_face_seam(writer, face);
  return writer.face_seams.emplace(face.index, std::move(seam)).first->second;
}

std::vector<SeamCut> seam_cuts(BodyWriter& writer, const Node& edge) {
  const TransmitFile& file = *writer.file;
  const EdgeFins fins = edge_fins(file, edge);
  std::vector<SeamCut> cuts;
  std::unordered_set<std::uint32_t> faces;
  for (const Node* fin : {fins.first, fins.second}) {
    if (!fin) continue;
    const Node* loop = field_node(file, *fin, "loop");
    const Node* face = loop ? field_node(file, *loop, "face") : nullptr;
    if (!face || !faces.insert(face->index).second) continue;
    const auto& seam = face_seam(writer, *face);
    if (!seam) continue;
    for (const SeamCrossing* crossing : {&seam->crossings.first, &seam->crossings.second}) {
      if (crossing->edge == edge.index) cuts.push_back({face->index, seam->frame, crossing->estimate});
    }
  }
  return cuts;
}

std::optional<double> seam_crossing_parameter(const Curve& curve, const Frame& frame, const Vec3& estimate) {
  // The distance from the seam's plane; the far half-plane, behind the axis, is shunned, and of
  // crossings equally on the plane the one nearest the estimate wins.
  const Vec3 normal = frame.y();
  const auto objective = [&](const Vec3& p) {
    const Vec3 d = p - frame.origin;
    return std::fabs(d.dot(normal)) + (d.dot(frame.x) < 0 ? 1e6 : 0) + 1e-6 * (p - estimate).length();
  };
  return curve.closest_parameter(false, false, objective);
}

}  // namespace tessora::xt
