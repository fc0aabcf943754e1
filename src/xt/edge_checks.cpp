#include "xt/edge_checks.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "base/number_format.hpp"
#include "geometry/kept_structures.hpp"
#include "xt/loop_checks.hpp"
#include "xt/step_soundness.hpp"
#include "xt/worker_threads.hpp"

namespace tessora::xt {
namespace {

// A thread is started for every four checks that project: against a freeform surface or along a
// spline edge, whose points are found by projection. The others are measured in closed form, in
// less time than a thread takes to start.
constexpr std::size_t kProjectingChecksPerThread = 4;

bool projects(const BodyWriter& writer, const EdgeCheck& check) {
  const auto surface = writer.surface_geometry.find(check.surface);
  if (surface == writer.surface_geometry.end()) return false;
  const auto& form = surface->second.form;
  if (std::holds_alternative<Surface::Nurbs>(form) || std::holds_alternative<Surface::Offset>(form) ||
      std::holds_alternative<Surface::Spun>(form) || std::holds_alternative<Surface::Swept>(form)) {
    return true;
  }
  return std::any_of(check.edges.begin(), check.edges.end(), [&](std::uint64_t number) {
    const auto edge = writer.written_edges.find(number);
    if (edge == writer.written_edges.end()) return false;
    const auto curve = writer.curve_geometry.find(edge->second.curve);
    return curve != writer.curve_geometry.end() && std::holds_alternative<Curve::Nurbs>(curve->second.form);
  });
}

struct CheckOutcome {
  std::optional<double> widest;  // the farthest an edge was measured from the surface, none unmeasured
  std::optional<std::string> fault;
  bool done = false;
};

// The check of one face. `own_copies`: the curves and the surface are copied first, for a thread
// that shares them with others (their run-once cells are not synchronised).
CheckOutcome check_face(const BodyWriter& writer, const EdgeCheck& check, bool own_copies) {
  CheckOutcome outcome;
  outcome.done = true;
  const auto geometry = writer.surface_geometry.find(check.surface);
  if (geometry == writer.surface_geometry.end()) return outcome;
  std::optional<Surface> surface_copy;
  if (own_copies) surface_copy = geometry->second;
  const Surface& surface = own_copies ? *surface_copy : geometry->second;
  for (const std::uint64_t number : check.edges) {
    const auto edge = writer.written_edges.find(number);
    if (edge == writer.written_edges.end()) continue;
    const auto curve = writer.curve_geometry.find(edge->second.curve);
    if (curve == writer.curve_geometry.end()) continue;
    std::optional<Curve> curve_copy;
    if (own_copies) curve_copy = curve->second;
    const PointPair& ends = edge->second.ends;
    const Curve& edge_curve = own_copies ? *curve_copy : curve->second;
    const PointPair along = edge->second.same_sense ? ends : PointPair{ends.second, ends.first};
    const auto stretch = edge_stretch(edge_curve, along);
    if (!stretch) continue;
    const double reach = vertex_gap_bound(writer.fit_tolerance, edge->second.tolerance);
    if (const auto gap = edge_end_gap(edge_curve, *stretch, along); gap && gap->distance > reach) {
      const bool start = gap->start == edge->second.same_sense;
      outcome.fault = "edge " + std::to_string(edge->second.key) + "'s curve does not reach its " +
                      (start ? "start" : "end") + " vertex " + (start ? ends.first : ends.second).debug_text() +
                      ": the curve comes no nearer to it than " + format_plain(gap->distance) + " mm, beyond the " +
                      format_plain(reach) + " mm it may keep";
      return outcome;
    }
    const double bound = edge_surface_bound(writer.tolerance, edge->second.tolerance);
    const auto stray = edge_stray(edge_curve, *stretch, surface);
    if (!stray) continue;
    outcome.widest = std::fmax(outcome.widest.value_or(0), stray->distance);
    if (stray->distance <= bound) continue;
    outcome.fault = "edge " + std::to_string(edge->second.key) + " passes " + format_plain(stray->distance) +
                    " mm off the surface of face " + std::to_string(check.face_key) + " at " +
                    stray->point.debug_text() + ", beyond the " + format_plain(bound) + " mm it may keep";
    return outcome;
  }
  outcome.fault = face_loops_fault(writer, check.loops, surface, check.same_sense, own_copies, check.face_key);
  return outcome;
}

// Takes a face's outcome as if it had been checked when the face was written; false after a fault.
// The check was recorded before any fault of the body, so its fault comes before any noted since.
bool take_outcome(BodyWriter& writer, CheckOutcome outcome) {
  if (outcome.widest) writer.widest_edge_gap = std::fmax(writer.widest_edge_gap.value_or(0), *outcome.widest);
  if (!outcome.fault) return true;
  writer.fault = std::move(outcome.fault);
  return false;
}

}  // namespace

void check_edges_on_surface(BodyWriter& writer, std::span<const std::uint64_t> edges, std::uint64_t surface,
                            std::int64_t face_key, std::vector<std::vector<OrientedEdge>> loops, bool same_sense) {
  if (writer.fault) return;
  EdgeCheck check{{}, surface, face_key, std::move(loops), same_sense};
  std::unordered_set<std::uint64_t> listed;
  for (const std::uint64_t number : edges) {
    if (listed.insert(number).second) check.edges.push_back(number);
  }
  if (writer.edge_checks) {
    writer.edge_checks->push_back(std::move(check));
    return;
  }
  (void)take_outcome(writer, check_face(writer, check, false));
}

void finish_edge_checks(BodyWriter& writer, std::size_t threads, geometry::KeptStore& kept) {
  if (!writer.edge_checks) return;
  const std::vector<EdgeCheck> checks = std::move(*writer.edge_checks);
  writer.edge_checks = nullptr;
  const auto projecting = static_cast<std::size_t>(
      std::count_if(checks.begin(), checks.end(), [&](const EdgeCheck& check) { return projects(writer, check); }));
  threads = std::max<std::size_t>(1, std::min(threads, projecting / kProjectingChecksPerThread));
  std::vector<CheckOutcome> outcomes(checks.size());
  std::atomic<std::size_t> next{0};
  const BodyWriter& written = writer;
  run_workers(
      threads,
      [&](std::size_t worker) {
        const geometry::UseKeptStore use_kept(kept);
        take_items(std::span<const EdgeCheck>(checks), next, [&](const EdgeCheck& check, std::size_t index) {
          outcomes[index] = check_face(written, check, threads > 1);
        });
      },
      [] {});
  for (std::size_t i = 0; i < checks.size(); ++i) {
    // A check whose thread ended on an exception is made here, as it would have been.
    if (!take_outcome(writer, outcomes[i].done ? std::move(outcomes[i]) : check_face(writer, checks[i], false))) return;
  }
}

}  // namespace tessora::xt
