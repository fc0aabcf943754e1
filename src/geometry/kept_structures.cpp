/*
 * Keeps structures built from a surface so that later requests for the same data can reuse them,
 * in a store bounded by bytes that drops the least recently used entry first. A claim hashes the
 * surface, finds or lists its entry, and then takes the kept value, becomes its builder, or waits
 * for another thread's build. A builder ends by keeping its result or by being destroyed, and both
 * wake the waiters. The store's mutex guards the list, the index, the byte counts and the slots,
 * while hashing, key copying and building run outside it.
 */
#include "geometry/kept_structures.hpp"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "base/multimap_index.hpp"
#include "geometry/projection_cells.hpp"
#include "geometry/sample_grid.hpp"
#include "geometry/switches.hpp"
#include "geometry/total_order.hpp"

namespace tessora::geometry {
namespace {

// A 64-bit mix (splitmix64's finaliser) to pick candidates; equality is then checked on the data.
std::uint64_t mix(std::uint64_t h, std::uint64_t word) {
  // The last addition keeps a zero state from staying zero when a zero word is mixed in, so runs
  // of zeros of different length hash differently.
  std::uint64_t z = h ^ word;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return (z ^ (z >> 31)) + 0x9e3779b97f4a7c15ULL;
}

// The switches that choose how a surface point is evaluated, which the structures' points follow.
unsigned evaluation_switches() {
  // One bit per switch, so the first and third on give 5. As part of the key, this keeps
  // structures made under one setting from being served under another.
  return (switch_on(Switch::SurfacePointOnly) ? 1u : 0u) | (switch_on(Switch::AnalyticPoint) ? 2u : 0u) |
         (switch_on(Switch::SurfaceSmallDerivatives) ? 4u : 0u);
}

std::uint64_t data_hash(const NurbsSurface& s, unsigned switches) {
  // Sizes are mixed in along with the values, so moving a knot from one direction to the other, or
  // a point to the next row, changes the sequence hashed.
  std::uint64_t h = mix(mix(s.degree_u, s.degree_v), switches);
  for (double k : s.knots_u) h = mix(h, bits(k));
  h = mix(h, s.knots_u.size());
  for (double k : s.knots_v) h = mix(h, bits(k));
  for (const auto& row : s.control_points) {
    h = mix(h, row.size());
    for (const Vec4& p : row) h = mix(mix(mix(mix(h, bits(p.x)), bits(p.y)), bits(p.z)), bits(p.w));
  }
  return h;
}

}  // namespace

// Holds a full copy of the key, so a match never depends on the caller's surface still existing.
struct KeptEntry {
  std::uint64_t hash = 0;
  unsigned switches = 0;
  std::size_t degree_u = 0;
  std::size_t degree_v = 0;
  std::vector<double> knots_u;
  std::vector<double> knots_v;
  std::vector<std::vector<Vec4>> control_points;
  KeptStructures structures;
  // While listed, this must equal the entry's share of the store's total, because dropping
  // subtracts exactly this amount.
  std::size_t bytes = 0;
  bool listed = false;  // still in its store, which counts its bytes

  // Whether the entry is for the data of `s`, bit for bit: the structures depend on the bits.
  bool holds(std::uint64_t h, unsigned sw, const NurbsSurface& s) const {
    if (hash != h || switches != sw || degree_u != s.degree_u || degree_v != s.degree_v || !same_bits(knots_u, s.knots_u) ||
        !same_bits(knots_v, s.knots_v)) {
      return false;
    }
    return same_vec_bits(control_points, s.control_points);
  }
};

// The entries, the most recent last, and an index of them by hash; all under the mutex.
struct KeptStore::State {
  explicit State(std::size_t bound_bytes) : bound(bound_bytes) {}

  std::mutex mutex;
  std::condition_variable settled;  // a claim was kept or given up
  // A list, because its iterators, which the index stores, stay valid when entries are moved or
  // others are erased.
  std::list<std::shared_ptr<KeptEntry>> entries;
  std::unordered_multimap<std::uint64_t, std::list<std::shared_ptr<KeptEntry>>::iterator> by_hash;
  std::size_t bytes = 0;
  std::size_t bound;

  // The entry of the surface's data, made the most recent; null when none matches.
  std::shared_ptr<KeptEntry> find(std::uint64_t h, unsigned sw, const NurbsSurface& surface) {
    const auto [first, last] = by_hash.equal_range(h);
    for (auto it = first; it != last; ++it) {
      if ((*it->second)->holds(h, sw, surface)) {
        entries.splice(entries.end(), entries, it->second);
        return entries.back();
      }
    }
    return nullptr;
  }

  // The caller holds the mutex and has just failed to find the same data under it; otherwise
  // duplicates could be listed.
  void add(std::shared_ptr<KeptEntry> entry) {
    entry->listed = true;
    entries.push_back(std::move(entry));
    by_hash.emplace(entries.back()->hash, std::prev(entries.end()));
    bytes += entries.back()->bytes;
    drop_past_bound();
  }

  // Counts a structure's bytes to its entry, if still listed.
  void count(KeptEntry& entry, std::size_t added) {
    // A dropped entry has already left the total; adding to it now would leave bytes that nothing
    // ever subtracts.
    if (!entry.listed) return;
    entry.bytes += added;
    bytes += added;
    // With a bound of 100 and entries of 40, 50 and 30, oldest first, the 40 goes and 80 remain.
    // The last entry stays even if it alone exceeds the bound.
    drop_past_bound();
  }

  // A dropped entry lives on with the claims that hold it.
  void drop_past_bound() {
    while (bytes > bound && entries.size() > 1) drop_oldest();
  }

  void drop_oldest() {
    const auto oldest = entries.begin();
    // The index, the total and the flag are settled before the pop, which may destroy the entry
    // they read.
    erase_mapping(by_hash, (*oldest)->hash, oldest);
    bytes -= (*oldest)->bytes;
    (*oldest)->listed = false;
    entries.pop_front();
  }
};

namespace {

std::size_t key_bytes(const NurbsSurface& s) {
  std::size_t bytes = sizeof(KeptEntry) + (s.knots_u.size() + s.knots_v.size()) * sizeof(double);
  for (const auto& row : s.control_points) bytes += sizeof(row) + row.size() * sizeof(Vec4);
  return bytes;
}

template <class T>
std::size_t vector_bytes(const std::vector<T>& v) {
  // Capacity rather than size, since that is what the vector has allocated.
  return v.capacity() * sizeof(T);
}

std::size_t structure_bytes(const SampleGrid& grid) {
  std::size_t bytes = sizeof(SampleGrid) + vector_bytes(grid.samples) + vector_bytes(grid.blocks) + vector_bytes(grid.groups);
  for (const auto& level : grid.tree) bytes += vector_bytes(level);
  return bytes;
}

std::size_t structure_bytes(const RingGrid& ring) { return sizeof(ring) + vector_bytes(ring.points); }

std::size_t structure_bytes(const ProjectionCells& cells) {
  return sizeof(ProjectionCells) + vector_bytes(cells.us) + vector_bytes(cells.vs) + vector_bytes(cells.nodes) +
         vector_bytes(cells.boxes) + vector_bytes(cells.tree) + vector_bytes(cells.node_boxes);
}

// Returns a reference so that a scope can replace this thread's pointer and later restore it.
KeptStore*& store_in_use() {
  thread_local KeptStore* in_use = nullptr;
  return in_use;
}

}  // namespace

KeptStore& kept_store_in_use() {
  if (KeptStore* in_use = store_in_use()) return *in_use;
  // Made on a thread's first request without a chosen store, and destroyed with the thread.
  thread_local KeptStore own(kKeptStructureBytes);
  return own;
}

KeptStore::State& state_of(KeptStore& store) { return *store.state_; }

KeptStore::KeptStore(std::size_t bound_bytes) : state_(std::make_unique<State>(bound_bytes)) {}
// Defined here, where State is complete, as the unique_ptr needs in order to delete it.
KeptStore::~KeptStore() = default;

// Scopes nest by remembering the previous store, so they must end in reverse order on the thread
// that opened them.
UseKeptStore::UseKeptStore(KeptStore& store) : before_(store_in_use()) { store_in_use() = &store; }
UseKeptStore::~UseKeptStore() { store_in_use() = before_; }

KeptStoreBound::KeptStoreBound(KeptStore& store, std::size_t bytes) : store_(store) {
  KeptStore::State& state = state_of(store_);
  const std::lock_guard lock(state.mutex);
  before_ = state.bound;
  state.bound = bytes;
  // A lowered bound takes effect at once, not at the next addition.
  state.drop_past_bound();
}

KeptStoreBound::~KeptStoreBound() {
  KeptStore::State& state = state_of(store_);
  const std::lock_guard lock(state.mutex);
  state.bound = before_;
  state.drop_past_bound();
}

// Ends with either kept_ set or building_ true; in the second case the caller must build the
// structure and pass it to keep, while other threads asking for it wait.
template <class T>
KeptClaim<T>::KeptClaim(const NurbsSurface& surface, KeptSlot<T> KeptStructures::*slot)
    : state_(&state_of(kept_store_in_use())), slot_(slot) {
  KeptStore::State& state = *state_;
  const unsigned switches = evaluation_switches();
  // Hashed before locking, since the cost grows with the surface's data.
  const std::uint64_t h = data_hash(surface, switches);
  std::unique_lock lock(state.mutex);
  entry_ = state.find(h, switches, surface);
  if (!entry_) {
    // The key is copied outside the lock; another thread may list the same data meanwhile.
    lock.unlock();
    auto made = std::make_shared<KeptEntry>();
    made->hash = h;
    made->switches = switches;
    made->degree_u = surface.degree_u;
    made->degree_v = surface.degree_v;
    made->knots_u = surface.knots_u;
    made->knots_v = surface.knots_v;
    made->control_points = surface.control_points;
    made->bytes = key_bytes(surface);
    lock.lock();
    // Looked up again because the lock was released; if another thread listed the data first, its
    // entry is used and the copy is discarded.
    entry_ = state.find(h, switches, surface);
    if (!entry_) {
      entry_ = made;
      state.add(std::move(made));
    }
  }
  // The reference stays valid through the wait even if the store drops the entry, since entry_
  // shares its ownership.
  KeptSlot<T>& kept = entry_->structures.*slot_;
  const std::thread::id self = std::this_thread::get_id();
  // Every wake rechecks the slot: the condition serves all the store's slots, and a builder may
  // have given up, in which case one waiter takes over.
  for (;;) {
    if (kept.value) {
      kept_ = kept.value;
      return;
    }
    if (!kept.builder) {
      kept.builder = self;
      building_ = true;
      return;
    }
    // Waiting here would never end, as the thread would be waiting for itself.
    if (*kept.builder == self) throw std::logic_error("a kept structure was asked for while this thread built it");
    state.settled.wait(lock);
  }
}

template <class T>
KeptClaim<T>::~KeptClaim() {
  // Still building here means keep was never reached, for example after an exception; the slot is
  // freed for another thread.
  if (!building_) return;
  {
    const std::lock_guard lock(state_->mutex);
    (entry_->structures.*slot_).builder.reset();
  }
  // Wakes all, since a single wake could go to a thread waiting for a different slot.
  state_->settled.notify_all();
}

template <class T>
void KeptClaim<T>::keep(const std::shared_ptr<const T>& built) {
  if (!building_) return;
  {
    const std::lock_guard lock(state_->mutex);
    KeptSlot<T>& kept = entry_->structures.*slot_;
    // A null result leaves the slot empty with no builder, so the next claim builds again.
    kept.value = built;
    kept.builder.reset();
    // Cleared so that the destructor cannot reset a builder that has claimed the slot since.
    building_ = false;
    if (built) state_->count(*entry_, structure_bytes(*built));
  }
  state_->settled.notify_all();
}

// The members are defined in this file, so each kept type needs its instantiation here and a
// structure_bytes overload.
template class KeptClaim<SampleGrid>;
template class KeptClaim<RingGrid>;
template class KeptClaim<ProjectionCells>;

}  // namespace tessora::geometry
