// The projection structures (sample grids, ring points, projection cells) of the surfaces this
// thread projected onto last, kept by the surfaces' exact data (and the switches of point
// evaluation). The translator decodes a surface
// anew for each intersection, blend and check that uses it, and each copy starts with empty
// cells: a copy finds here what an earlier copy built, instead of building it again. The
// structures are built deterministically from the data, so a copy that takes them gets the same
// bits it would have built.
//
// Bounded per thread by the bytes the structures hold; the least recently used go first. The bound
// is kKeptStructureBytes, or that of the KeptStructuresBound scope alive on the thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "base/error.hpp"
#include "geometry/lazy_cell.hpp"
#include "geometry/surface.hpp"

namespace tessora::geometry {

struct SampleGrid;
struct RingGrid;
struct ProjectionCells;

// Past this, the least recently used surfaces' structures are dropped (the newest always stays).
inline constexpr std::size_t kKeptStructureBytes = std::size_t{16} << 20;

// While alive, this thread keeps up to `bytes` of structures: a task that returns to the same
// surfaces again and again (the edges of one body, each decoding its two surfaces anew) builds each
// once rather than after every eviction. On leaving, the bound before comes back and the store is
// cut to it. Structures a surface copy already holds stay with it either way. Scopes nest; each
// ends on the thread that began it, the innermost first.
class KeptStructuresBound {
 public:
  explicit KeptStructuresBound(std::size_t bytes);
  ~KeptStructuresBound();
  KeptStructuresBound(const KeptStructuresBound&) = delete;
  KeptStructuresBound& operator=(const KeptStructuresBound&) = delete;

 private:
  std::size_t before_;
};

// A thread's store taken out of it, to be joined to another thread's: the structures are never
// changed once built, so threads may share them. Threads that worked on the same surfaces hand
// what they built to the one that goes on, which would otherwise build it all again.
class KeptEntries {
 public:
  KeptEntries();
  ~KeptEntries();
  KeptEntries(KeptEntries&&) noexcept;
  KeptEntries& operator=(KeptEntries&&) noexcept;

 private:
  struct Data;
  std::unique_ptr<Data> data_;
  friend KeptEntries take_kept_structures();
  friend void join_kept_structures(KeptEntries taken);
};
// This thread's structures; its store is left empty.
KeptEntries take_kept_structures();
// Adds the taken structures to this thread's store: for a surface it holds, the structures it
// lacks; the others as its least recent entries, dropped first past the bound.
void join_kept_structures(KeptEntries taken);

// What one surface's copies share; a slot is empty until a copy builds it, and holds a null
// pointer where the surface gets no such structure.
struct KeptStructures {
  template <class T>
  using Slot = std::optional<std::shared_ptr<const T>>;
  Slot<SampleGrid> grid;
  Slot<SampleGrid> dense_grid;
  Slot<RingGrid> ring;
  Slot<ProjectionCells> cells;
};

// The entry of the surface's data, made the most recent (a new, empty one when none matches).
// Valid until the next call on this thread.
KeptStructures& kept_structures(const NurbsSurface& surface);

// Counts a structure just stored in the most recent entry and drops older entries past the bound.
void note_kept(const SampleGrid& grid);
void note_kept(const RingGrid& ring);
void note_kept(const ProjectionCells& cells);

// The surface's cell, filled from the kept structures of a surface with the same data, or by
// `build` (a Result of the shared pointer) and then kept. Errors are neither filled nor kept.
template <class T, class Build>
Result<const T*> fill_shared(const NurbsSurface& surface, const LazyCell<std::shared_ptr<const T>>& cell,
                             KeptStructures::Slot<T> KeptStructures::*slot, Build&& build) {
  if (const auto* filled = cell.get()) return filled->get();
  if (const auto& kept = kept_structures(surface).*slot) {
    cell.set(*kept);
    return cell.get()->get();
  }
  Result<std::shared_ptr<const T>> built = build();
  if (!built) return std::move(built).error();
  cell.set(*built);
  // The build may have consulted other structures of the surface; the entry is looked up again.
  kept_structures(surface).*slot = *built;
  if (*built) note_kept(**built);
  return cell.get()->get();
}

}  // namespace tessora::geometry
