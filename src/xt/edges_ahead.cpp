#include "xt/edges_ahead.hpp"

#include <algorithm>
#include <atomic>
#include <span>
#include <unordered_set>
#include <vector>

#include "geometry/kept_structures.hpp"
#include "xt/edge_writer.hpp"
#include "xt/intersection_curves.hpp"
#include "xt/special_faces.hpp"
#include "xt/topology.hpp"
#include "xt/worker_threads.hpp"

namespace tessora::xt {
namespace {

constexpr int kMaxLinks = 64;  // trimmed curves and blends on blends followed at most
constexpr std::size_t kLeastItems = 2;  // fewer are not worth a thread of their own

struct BodyWork {
  std::vector<std::uint32_t> spines;  // spine curve nodes of the body's blends
  std::vector<std::uint32_t> edges;   // edges whose fits rest on no blend
  std::vector<std::uint32_t> edges_on_blends;  // edges with an intersection on a blend, which need its spine
  std::vector<std::uint32_t> blend_faces;      // FACE nodes on blends
  std::size_t sp_curve_edges = 0;              // of `edges`, those whose fits are SP-curves alone
};

// The EDGE nodes of the body's faces' loops and of its wire shells whose curves (or, without one,
// their fins' curves) are intersections or SP-curves on surfaces that are no blends, each once,
// and the spines of the blends the intersections and the faces rest on (blends' supports that are
// blends too). Other curves are written as they are, and would only be made twice.
BodyWork body_work(const TransmitFile& file, const Node& body) {
  BodyWork work;
  std::unordered_set<std::uint32_t> listed;
  std::unordered_set<std::uint32_t> blends;
  std::vector<std::uint32_t> edges;
  const auto take_edge = [&](std::uint32_t edge) {
    if (edge != 0 && listed.insert(edge).second) edges.push_back(edge);
  };
  // Lists the spines the surface rests on; whether it is a blend or a blend's boundary.
  const auto take_surface = [&](const Node* surface) {
    const bool on_blend =
        surface && (surface->type_name() == "BLEND_BOUND" || surface->type_name() == "BLENDED_EDGE");
    for (int links = 0; surface && links < kMaxLinks; ++links) {
      if (surface->type_name() == "BLEND_BOUND") {
        surface = field_node(file, *surface, "blend");
        continue;
      }
      if (surface->type_name() != "BLENDED_EDGE" || !blends.insert(surface->index).second) break;
      if (const Node* spine = field_node(file, *surface, "spine")) work.spines.push_back(spine->index);
      const auto supports = resolve_node_indices(file, field_pointer_array(*surface, "surface"));
      surface = nullptr;
      for (const Node* support : supports) {
        if (support->type_name() == "BLENDED_EDGE") surface = support;
      }
    }
    return on_blend;
  };
  enum class Fit { none, sp_curve, intersection };
  bool on_blend = false;
  const auto take_curve = [&](const Node* curve) {
    for (int links = 0; curve && curve->type_name() == "TRIMMED_CURVE" && links < kMaxLinks; ++links) {
      curve = field_node(file, *curve, "basis_curve");
    }
    if (curve && curve->type_name() == "SP_CURVE") {
      // One on a blend follows the writer's order (whether its blend is refined yet).
      const Node* surface = field_node(file, *curve, "surface");
      return (!surface || surface->type_name() != "BLENDED_EDGE") ? Fit::sp_curve : Fit::none;
    }
    if (!curve || curve->type_name() != "INTERSECTION") return Fit::none;
    for (const Node* surface : resolve_node_indices(file, field_pointer_array(*curve, "surface"))) {
      if (take_surface(surface)) on_blend = true;
    }
    return Fit::intersection;
  };
  for (const Node* face : body_faces(file, body)) {
    const Node* surface = field_node(file, *face, "surface");
    if (surface && surface->type_name() == "BLENDED_EDGE") work.blend_faces.push_back(face->index);
    take_surface(surface);
    for (const Node* loop : node_chain(file, field_pointer(*face, "loop"), "next")) {
      for (const Node* fin : loop_fins(file, *loop).fins) take_edge(field_pointer(*fin, "edge"));
    }
  }
  for (const Node* region : node_chain(file, field_pointer(body, "region"), "next")) {
    for (const Node* shell : node_chain(file, field_pointer(*region, "shell"), "next")) {
      for (const Node* edge : node_chain(file, field_pointer(*shell, "edge"), "next")) take_edge(edge->index);
    }
  }
  for (const std::uint32_t edge : edges) {
    const Node* node = node_by_index(file, edge);
    if (!node) continue;
    Fit fit = Fit::none;
    on_blend = false;
    const auto take = [&](const Node* curve) { fit = std::max(fit, take_curve(curve)); };
    if (const Node* curve = field_node(file, *node, "curve")) {
      take(curve);
    } else {
      const EdgeFins fins = edge_fins(file, *node);
      for (const Node* fin : {fins.first, fins.second}) {
        if (fin) take(field_node(file, *fin, "curve"));
      }
    }
    if (fit == Fit::none) continue;
    (on_blend ? work.edges_on_blends : work.edges).push_back(edge);
    if (fit == Fit::sp_curve) ++work.sp_curve_edges;
  }
  return work;
}

std::size_t item_count(const BodyWork& work) {
  return work.spines.size() + work.edges.size() + work.edges_on_blends.size() + work.blend_faces.size();
}

// The spines' fits, each spine's kept apart while the edges that rest on no blend are fitted
// beside it, and merged into one by the thread that ends the last spine. A spine whose fit throws
// counts as ended, so that no thread waits for it.
class SpineFits {
 public:
  explicit SpineFits(std::size_t spines) : each_(spines), left_(spines), ended_(spines == 0) {}
  PreparedFits& of(std::size_t spine) { return each_[spine]; }
  void end_one() noexcept {
    if (left_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    try {
      for (PreparedFits& fits : each_) shared_.merge(std::move(fits));
    } catch (...) {  // half merged is no use: each thread fits the spines it meets again
      shared_ = PreparedFits{};
      each_.clear();
    }
    ended_.store(true, std::memory_order_release);
    ended_.notify_all();
  }
  // Once every spine has ended.
  const PreparedFits& shared() const {
    ended_.wait(false, std::memory_order_acquire);
    return shared_;
  }
  // After every thread has ended.
  PreparedFits take() { return std::move(shared_); }

 private:
  std::vector<PreparedFits> each_;
  PreparedFits shared_;
  std::atomic<std::size_t> left_;
  std::atomic<bool> ended_;
};

}  // namespace

bool edges_go_ahead(const TransmitFile& file, const Node& body) {
  const BodyWork work = body_work(file, body);
  return item_count(work) - work.sp_curve_edges >= kLeastItems;
}

PreparedFits prepare_edge_fits(const BodyWriter& setup, const Node& body, std::size_t threads,
                               geometry::KeptStore& kept) {
  if (threads <= 1) return {};
  const TransmitFile& file = *setup.file;
  const BodyWork work = body_work(file, body);
  const std::size_t items = item_count(work);
  if (items < kLeastItems) return {};
  threads = std::min(threads, items);
  std::vector<PreparedFits> fits(threads);
  std::vector<BodyWriter> writers(threads, setup);
  for (std::size_t i = 0; i < threads; ++i) writers[i].recorded_fits = &fits[i];

  // The spines first: most edges of a blend need its spine, which would otherwise be fitted on
  // every thread at once. The edges that need none follow without waiting for them.
  SpineFits spine_fits(work.spines.size());
  std::atomic<std::size_t> next_spine{0};
  std::atomic<std::size_t> next_edge{0};
  std::atomic<std::size_t> next_edge_on_blend{0};
  std::atomic<std::size_t> next_face{0};
  // Every thread works in the body's store of projection structures: what one builds, the
  // others and the writer find.
  const auto run = [&](std::size_t worker) {
    BodyWriter& writer = writers[worker];
    const geometry::UseKeptStore use_kept(kept);
    // A failure is the body writer's to meet.
    const auto fit_edge = [&](std::uint32_t edge, std::size_t) {
      (void)write_edge_curve_step(writer, edge);
      // Only the fits kept on the way are wanted, not the entities.
      writer.entity_text.clear();
      writer.curve_geometry.clear();
    };
    take_items(std::span<const std::uint32_t>(work.spines), next_spine, [&](std::uint32_t spine, std::size_t index) {
      writer.recorded_fits = &spine_fits.of(index);
      try {
        if (const Node* node = node_by_index(file, spine)) (void)curve_geometry(writer, *node);
      } catch (...) {  // the writer meets it again; the spine has ended all the same
      }
      writer.recorded_fits = &fits[worker];
      spine_fits.end_one();
    });
    take_items(std::span<const std::uint32_t>(work.edges), next_edge, fit_edge);
    writer.prepared_fits = &spine_fits.shared();
    take_items(std::span<const std::uint32_t>(work.edges_on_blends), next_edge_on_blend, fit_edge);
    // The blend faces' lofts last, their spines' fits at hand.
    take_items(std::span<const std::uint32_t>(work.blend_faces), next_face, [&](std::uint32_t face, std::size_t) {
      if (const Node* node = node_by_index(file, face)) prepare_blend_face_loft(writer, *node, fits[worker]);
    });
  };
  // A thread that cannot start leaves its share to the others.
  run_workers(threads, run, [] {});
  PreparedFits prepared = spine_fits.take();
  for (PreparedFits& each : fits) prepared.merge(std::move(each));
  return prepared;
}

}  // namespace tessora::xt
