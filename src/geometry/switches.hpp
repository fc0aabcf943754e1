// The kernel's environment switches (variables named VOREL_*): how a value is read, when it is
// read, and the one table of switches with their defaults. Reading a switch never fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessora::geometry {

enum class EnvState : std::uint8_t { Off, On, Unset };

// TriState: "1"/"on"/"true" on, "0"/"off"/"false" off, anything else unset.
// Presence: unset variable off, "0"/"off"/"false" off, anything else (even non-UTF-8) on.
enum class ReadMode : std::uint8_t { TriState, Presence };

// Reads the variable now. Comparisons are exact: no case folding, no trimming.
EnvState env_flag(const char* name, ReadMode mode);

// The comma-separated pieces of a variable, empty pieces dropped and the others kept unchanged;
// none when the variable is unset or not valid UTF-8.
std::optional<std::vector<std::string>> env_list(const char* name);

// VOREL_ENV_READ_ONCE, read on the first call and kept: false only for exactly "0" or "off".
bool env_read_once();

// A switch's run-once cell: empty until first consulted, then the tri-state read at that time.
// Safe for concurrent use: racing fillers compute the same reading and the first store wins.
class SwitchCell {
 public:
  // Stored encoding: 0 empty, otherwise 1 + EnvState.
  std::atomic<std::uint8_t> state{0};
};

// The general form of consulting a flag or presence switch: the cell when reading once, the
// environment otherwise; unset gives `default_on`.
bool cached_env_flag(const char* name, SwitchCell& cell, bool default_on, ReadMode mode);

// Every flag and presence switch of the kernel. Each has one default (see switches.cpp).
enum class Switch : std::uint8_t {
  Profile,
  SurfacePointOnly,
  AnalyticPoint,
  SurfaceSmallDerivatives,
  AffineSphere,
  CurveSmallDerivatives,
  CurvePointFixed,
  BasisDerivativeCountFixed,
  ProjectionMemo,
  CurveProjectionSeeds,
  // Searches of the curve and surface projections beyond their plain stages (the curve's witness
  // intervals, the global cell search's cell lattices): off gives the plain stages' answers.
  ProjectionWitness,
  ProjectionGlobal,
  ProjectionLazyDerivatives,
  ProjectionScanTree,
  ProjectionPrunedScan,
  ProjectionBoundFirst,
  ProjectionScanHint,
  ProjectionNodeBoxes,
  ProjectionNewtonCycleExit,
  Count,
};

struct SwitchInfo {
  const char* name;
  ReadMode mode;
  bool default_on;
};

const SwitchInfo& switch_info(Switch s);

namespace detail {
// 0 empty, 1 caching off, 2 caching on.
extern std::atomic<std::uint8_t> master_cell;
extern SwitchCell switch_cells[static_cast<int>(Switch::Count)];
extern const SwitchInfo switch_table[static_cast<int>(Switch::Count)];
bool switch_on_slow(Switch s);
}  // namespace detail

// Consults a switch of the table. After the first use this is two atomic loads, no lookup.
inline bool switch_on(Switch s) {
  const auto index = static_cast<int>(s);
  if (detail::master_cell.load(std::memory_order_acquire) == 2) {
    const std::uint8_t stored = detail::switch_cells[index].state.load(std::memory_order_acquire);
    if (stored != 0) {
      const auto state = static_cast<EnvState>(stored - 1);
      if (state == EnvState::Unset) return detail::switch_table[index].default_on;
      return state == EnvState::On;
    }
  }
  return detail::switch_on_slow(s);
}

// Switches read at every use by rules of their own.
// VOREL_CUSP_TANGENT_RESCUE: on unless exactly "0".
bool cusp_tangent_rescue_enabled();
// VOREL_DEBUG_KNOTS: on when set to any valid UTF-8 text, "0" and "" included.
bool debug_knots_enabled();
// VOREL_INTERPOLANT_AXIS_REUSE: "1" or "on" reuse, "check" both ways, anything else off.
enum class AxisReuse : std::uint8_t { Off, Reuse, Check };
AxisReuse interpolant_axis_reuse();

// VOREL_PROJECTION_GLOBAL_SITES and VOREL_PROJECTION_GLOBAL_EXCEPT, read together once.
struct GlobalSiteLists {
  std::optional<std::vector<std::string>> sites;
  std::optional<std::vector<std::string>> except;
};
const GlobalSiteLists& global_site_lists();

// Whether a global projection result may replace the local one at the site "file:line".
bool global_search_allowed(std::string_view file, std::uint32_t line);

}  // namespace tessora::geometry
