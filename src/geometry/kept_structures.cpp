#include "geometry/kept_structures.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "geometry/projection_cells.hpp"
#include "geometry/sample_grid.hpp"
#include "geometry/switches.hpp"
#include "geometry/total_order.hpp"

namespace tessora::geometry {
namespace {

// A 64-bit mix (splitmix64's finaliser) to pick candidates; equality is then checked on the data.
std::uint64_t mix(std::uint64_t h, std::uint64_t word) {
  std::uint64_t z = h ^ word;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return (z ^ (z >> 31)) + 0x9e3779b97f4a7c15ULL;
}

// The switches that choose how a surface point is evaluated, which the structures' points follow.
unsigned evaluation_switches() {
  return (switch_on(Switch::SurfacePointOnly) ? 1u : 0u) | (switch_on(Switch::AnalyticPoint) ? 2u : 0u) |
         (switch_on(Switch::SurfaceSmallDerivatives) ? 4u : 0u);
}

std::uint64_t data_hash(const NurbsSurface& s, unsigned switches) {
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

// Bit for bit, so that NaN matches NaN and −0 differs from +0: the structures depend on the bits.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) { return bits(x) == bits(y); });
}

bool same_point(const Vec4& a, const Vec4& b) {
  return bits(a.x) == bits(b.x) && bits(a.y) == bits(b.y) && bits(a.z) == bits(b.z) && bits(a.w) == bits(b.w);
}

struct Entry {
  std::uint64_t hash = 0;
  unsigned switches = 0;
  std::size_t degree_u = 0;
  std::size_t degree_v = 0;
  std::vector<double> knots_u;
  std::vector<double> knots_v;
  std::vector<std::vector<Vec4>> control_points;
  KeptStructures structures;
  std::size_t bytes = 0;

  // Whether the entry is for the data of `s`, a surface or another entry.
  template <class Data>
  bool holds(std::uint64_t h, unsigned sw, const Data& s) const {
    if (hash != h || switches != sw || degree_u != s.degree_u || degree_v != s.degree_v || !same_bits(knots_u, s.knots_u) ||
        !same_bits(knots_v, s.knots_v) || control_points.size() != s.control_points.size()) {
      return false;
    }
    for (std::size_t i = 0; i < control_points.size(); ++i) {
      const auto& a = control_points[i];
      const auto& b = s.control_points[i];
      if (a.size() != b.size() || !std::equal(a.begin(), a.end(), b.begin(), same_point)) return false;
    }
    return true;
  }
};

std::size_t key_bytes(const NurbsSurface& s) {
  std::size_t bytes = sizeof(Entry) + (s.knots_u.size() + s.knots_v.size()) * sizeof(double);
  for (const auto& row : s.control_points) bytes += sizeof(row) + row.size() * sizeof(Vec4);
  return bytes;
}

template <class T>
std::size_t vector_bytes(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

// The entries, the most recent last, and an index of them by hash.
struct Kept {
  std::list<Entry> entries;
  std::unordered_multimap<std::uint64_t, std::list<Entry>::iterator> by_hash;
  std::size_t bytes = 0;
  std::size_t bound = kKeptStructureBytes;
};

Kept& kept() {
  thread_local Kept kept;
  return kept;
}

void drop_oldest(Kept& k) {
  const auto oldest = k.entries.begin();
  const auto [first, last] = k.by_hash.equal_range(oldest->hash);
  for (auto it = first; it != last; ++it) {
    if (it->second == oldest) {
      k.by_hash.erase(it);
      break;
    }
  }
  k.bytes -= oldest->bytes;
  k.entries.pop_front();
}

void drop_past_bound(Kept& k) {
  while (k.bytes > k.bound && k.entries.size() > 1) drop_oldest(k);
}

// Counts bytes to the most recent entry, then drops the oldest entries past the bound.
void add_bytes(std::size_t bytes) {
  Kept& k = kept();
  if (k.entries.empty()) return;
  k.entries.back().bytes += bytes;
  k.bytes += bytes;
  drop_past_bound(k);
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

// Fills an empty slot of `to` from `from`; the bytes it adds.
template <class T>
std::size_t fill_slot(KeptStructures::Slot<T>& to, const KeptStructures::Slot<T>& from) {
  if (to || !from) return 0;
  to = from;
  return *from ? structure_bytes(**from) : 0;
}

}  // namespace

struct KeptEntries::Data {
  std::list<Entry> entries;
};

KeptEntries::KeptEntries() = default;
KeptEntries::~KeptEntries() = default;
KeptEntries::KeptEntries(KeptEntries&&) noexcept = default;
KeptEntries& KeptEntries::operator=(KeptEntries&&) noexcept = default;

KeptEntries take_kept_structures() {
  Kept& k = kept();
  KeptEntries taken;
  taken.data_ = std::make_unique<KeptEntries::Data>();
  taken.data_->entries = std::move(k.entries);
  k.entries.clear();
  k.by_hash.clear();
  k.bytes = 0;
  return taken;
}

void join_kept_structures(KeptEntries taken) {
  if (!taken.data_) return;
  Kept& k = kept();
  std::list<Entry>& entries = taken.data_->entries;
  // From the newest down, each new entry placed before this thread's own: past the bound the
  // other thread's oldest go first, then its newer ones, then this thread's.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    const auto [first, last] = k.by_hash.equal_range(entry->hash);
    const auto held = std::find_if(first, last, [&](const auto& it) {
      return it.second->holds(entry->hash, entry->switches, *entry);
    });
    if (held != last) {
      Entry& own = *held->second;
      const std::size_t added = fill_slot(own.structures.grid, entry->structures.grid) +
                                fill_slot(own.structures.dense_grid, entry->structures.dense_grid) +
                                fill_slot(own.structures.ring, entry->structures.ring) +
                                fill_slot(own.structures.cells, entry->structures.cells);
      own.bytes += added;
      k.bytes += added;
      continue;
    }
    k.bytes += entry->bytes;
    k.entries.push_front(std::move(*entry));
    k.by_hash.emplace(k.entries.front().hash, k.entries.begin());
  }
  drop_past_bound(k);
}

KeptStructuresBound::KeptStructuresBound(std::size_t bytes) : before_(kept().bound) {
  Kept& k = kept();
  k.bound = bytes;
  drop_past_bound(k);
}

KeptStructuresBound::~KeptStructuresBound() {
  Kept& k = kept();
  k.bound = before_;
  drop_past_bound(k);
}

KeptStructures& kept_structures(const NurbsSurface& surface) {
  Kept& k = kept();
  const unsigned switches = evaluation_switches();
  const std::uint64_t h = data_hash(surface, switches);
  const auto [first, last] = k.by_hash.equal_range(h);
  for (auto it = first; it != last; ++it) {
    if (it->second->holds(h, switches, surface)) {
      k.entries.splice(k.entries.end(), k.entries, it->second);
      return k.entries.back().structures;
    }
  }
  Entry& entry = k.entries.emplace_back();
  entry.hash = h;
  entry.switches = switches;
  entry.degree_u = surface.degree_u;
  entry.degree_v = surface.degree_v;
  entry.knots_u = surface.knots_u;
  entry.knots_v = surface.knots_v;
  entry.control_points = surface.control_points;
  k.by_hash.emplace(h, std::prev(k.entries.end()));
  add_bytes(key_bytes(surface));
  return k.entries.back().structures;
}

void note_kept(const SampleGrid& grid) { add_bytes(structure_bytes(grid)); }

void note_kept(const RingGrid& ring) { add_bytes(structure_bytes(ring)); }

void note_kept(const ProjectionCells& cells) { add_bytes(structure_bytes(cells)); }

}  // namespace tessora::geometry
