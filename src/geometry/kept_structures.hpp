// The projection structures (sample grids, ring points, projection cells) of the surfaces
// projected onto lately, kept by the surfaces' exact data (and the switches of point evaluation).
// The translator decodes a surface anew for each intersection, blend and check that uses it, and
// each copy starts with empty cells: a copy finds here what an earlier copy built, instead of
// building it again. The structures are built deterministically from the data, so a copy that
// takes them gets the same bits it would have built.
//
// A store is bounded by the bytes its structures hold; the least recently used go first. Each
// thread has a store of its own bounded by kKeptStructureBytes (or a KeptStoreBound scope's
// bound), used unless a UseKeptStore scope names another. Threads may share a store: each
// structure in it is built once, by the first thread to need it, while the others that need it
// wait for it; a built structure never changes.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <thread>

#include "base/error.hpp"
#include "geometry/lazy_cell.hpp"
#include "geometry/surface.hpp"

namespace tessora::geometry {

struct SampleGrid;
struct RingGrid;
struct ProjectionCells;

// Past this, a thread's own store drops the least recently used surfaces' structures (the newest
// always stays).
inline constexpr std::size_t kKeptStructureBytes = std::size_t{16} << 20;

// Structures kept for any number of threads; it must outlive the scopes that use it.
class KeptStore {
 public:
  explicit KeptStore(std::size_t bound_bytes);
  ~KeptStore();
  KeptStore(const KeptStore&) = delete;
  KeptStore& operator=(const KeptStore&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
  friend State& state_of(KeptStore& store);
};

// While alive, this thread keeps its structures in `store`, not in its own. Scopes nest; each ends
// on the thread that began it, the innermost first.
class UseKeptStore {
 public:
  explicit UseKeptStore(KeptStore& store);
  ~UseKeptStore();
  UseKeptStore(const UseKeptStore&) = delete;
  UseKeptStore& operator=(const UseKeptStore&) = delete;

 private:
  KeptStore* before_;
};

// The store this thread keeps its structures in: its own, or that of the innermost UseKeptStore.
KeptStore& kept_store_in_use();

// While alive, `store` keeps up to `bytes`: a task that returns to the same surfaces again and
// again (the edges of one body, each decoding its two surfaces anew) builds each once rather than
// after every eviction. On leaving, the bound before comes back and the store is cut to it.
// Structures a surface copy already holds stay with it either way. Scopes on one store nest, the
// innermost ending first.
class KeptStoreBound {
 public:
  KeptStoreBound(KeptStore& store, std::size_t bytes);
  ~KeptStoreBound();
  KeptStoreBound(const KeptStoreBound&) = delete;
  KeptStoreBound& operator=(const KeptStoreBound&) = delete;

 private:
  KeptStore& store_;
  std::size_t before_;
};

// One structure of a surface: empty until a thread builds it, then the built structure, or a
// null pointer where the surface gets no such structure.
template <class T>
struct KeptSlot {
  std::optional<std::shared_ptr<const T>> value;
  std::optional<std::thread::id> builder;  // while a thread builds it
};

// What the copies of one surface share.
struct KeptStructures {
  KeptSlot<SampleGrid> grid;
  KeptSlot<SampleGrid> dense_grid;
  KeptSlot<RingGrid> ring;
  KeptSlot<ProjectionCells> cells;
};

struct KeptEntry;

// This thread's turn at one structure of the surface in the store in use: either the structure
// kept there (waited for while another thread builds it), or the task of building it. A claim
// dropped unkept (the build failed or threw) passes the task to a thread waiting for it.
template <class T>
class KeptClaim {
 public:
  KeptClaim(const NurbsSurface& surface, KeptSlot<T> KeptStructures::*slot);
  ~KeptClaim();
  KeptClaim(const KeptClaim&) = delete;
  KeptClaim& operator=(const KeptClaim&) = delete;

  // The kept structure; empty when this thread is to build it.
  const std::optional<std::shared_ptr<const T>>& kept() const { return kept_; }
  // Keeps what this thread built and wakes the threads waiting for it.
  void keep(const std::shared_ptr<const T>& built);

 private:
  KeptStore::State* state_;
  std::shared_ptr<KeptEntry> entry_;
  KeptSlot<T> KeptStructures::*slot_;
  std::optional<std::shared_ptr<const T>> kept_;
  bool building_ = false;
};

extern template class KeptClaim<SampleGrid>;
extern template class KeptClaim<RingGrid>;
extern template class KeptClaim<ProjectionCells>;

// The surface's cell, filled from the kept structures of a surface with the same data, or by
// `build` (a Result of the shared pointer) and then kept. Errors are neither filled nor kept.
// A build reads only its own surface, never other kept structures, so waiting cannot go round.
template <class T, class Build>
Result<const T*> fill_shared(const NurbsSurface& surface, const LazyCell<std::shared_ptr<const T>>& cell,
                             KeptSlot<T> KeptStructures::*slot, Build&& build) {
  if (const auto* filled = cell.get()) return filled->get();
  KeptClaim<T> claim(surface, slot);
  if (const auto& kept = claim.kept()) {
    cell.set(*kept);
    return cell.get()->get();
  }
  Result<std::shared_ptr<const T>> built = build();
  if (!built) return std::move(built).error();
  cell.set(*built);
  claim.keep(*built);
  return cell.get()->get();
}

}  // namespace tessora::geometry
