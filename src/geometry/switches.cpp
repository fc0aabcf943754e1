/*
 * Turns environment text into switch states, lists and choices. When switch_on finds no cached
 * state it calls switch_on_slow, and cached_env_flag then either keeps the first reading in the
 * switch's cell or reads the environment again, as the master cell filled by env_read_once
 * decides. The site lists are kept from their first reading whatever the master cell says, while
 * the cusp, knot and axis readers look at the environment at every call.
 */
#include "geometry/switches.hpp"

#include <cstdlib>

#include "base/text.hpp"
#include "geometry/process_cells.hpp"

namespace tessora::geometry {
namespace detail {

// Zero means undecided, so the cell is usable before any function here has run.
std::atomic<std::uint8_t> master_cell{0};
// Shares its index with switch_table: a new enumerator needs its row at the same position, or the
// later switches read their neighbour's name and default.
SwitchCell switch_cells[static_cast<int>(Switch::Count)];

// The one table of defaults, in the order of `Switch`.
const SwitchInfo switch_table[static_cast<int>(Switch::Count)] = {
    {"VOREL_PROFILE", ReadMode::Presence, false},
    {"VOREL_SURFACE_POINT_ONLY", ReadMode::TriState, false},
    {"VOREL_ANALYTIC_POINT", ReadMode::TriState, false},
    {"VOREL_SURFACE_SMALL_DERIVATIVES", ReadMode::TriState, true},
    {"VOREL_AFFINE_SPHERE", ReadMode::TriState, true},
    {"VOREL_CURVE_SMALL_DERIVATIVES", ReadMode::TriState, true},
    {"VOREL_CURVE_POINT_FIXED", ReadMode::TriState, true},
    {"VOREL_BASIS_DERIVATIVE_COUNT_FIXED", ReadMode::TriState, true},
    {"VOREL_PROJECTION_MEMO", ReadMode::TriState, true},
    {"VOREL_CURVE_PROJECTION_SEEDS", ReadMode::TriState, true},
    {"VOREL_PROJECTION_WITNESS", ReadMode::TriState, true},
    {"VOREL_PROJECTION_GLOBAL", ReadMode::TriState, true},
    {"VOREL_PROJECTION_LAZY_DERIVATIVES", ReadMode::TriState, false},
    {"VOREL_PROJECTION_SCAN_TREE", ReadMode::TriState, true},
    {"VOREL_PROJECTION_PRUNED_SCAN", ReadMode::TriState, true},
    {"VOREL_PROJECTION_BOUND_FIRST", ReadMode::TriState, true},
    {"VOREL_PROJECTION_SCAN_HINT", ReadMode::TriState, true},
    {"VOREL_PROJECTION_NODE_BOXES", ReadMode::TriState, true},
    {"VOREL_PROJECTION_NEWTON_CYCLE_EXIT", ReadMode::TriState, true},
};

// Reached when caching is off or when the master cell or the switch's own cell is still empty.
// Switch::Count must not be passed, as it indexes one past the table.
bool switch_on_slow(Switch s) {
  const SwitchInfo& info = switch_table[static_cast<int>(s)];
  return cached_env_flag(info.name, switch_cells[static_cast<int>(s)], info.default_on, info.mode);
}

}  // namespace detail

namespace {

// The variable's text when it is set and valid UTF-8.
std::optional<std::string_view> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  // Malformed text counts as unset, which is why Presence mode in env_flag calls getenv itself:
  // there such text means on.
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Exact match only: "OFF" is no off word, so it reads as On under Presence and as Unset under
// TriState.
bool is_off_word(std::string_view text) { return text == "0" || text == "off" || text == "false"; }

// The added one keeps 0 free for an empty cell: Off is stored as 1, On as 2, Unset as 3.
std::uint8_t encode(EnvState state) { return static_cast<std::uint8_t>(static_cast<std::uint8_t>(state) + 1); }

}  // namespace

EnvState env_flag(const char* name, ReadMode mode) {
  const char* raw = std::getenv(name);
  if (mode == ReadMode::Presence) {
    if (raw == nullptr) return EnvState::Off;
    const std::string_view text(raw);
    if (!is_valid_utf8(text)) return EnvState::On;
    return is_off_word(text) ? EnvState::Off : EnvState::On;
  }
  const auto text = env_text(name);
  if (!text) return EnvState::Unset;
  if (*text == "1" || *text == "on" || *text == "true") return EnvState::On;
  if (is_off_word(*text)) return EnvState::Off;
  // Text such as "yes" ends here, leaving the decision to the caller's default.
  return EnvState::Unset;
}

std::optional<std::vector<std::string>> env_list(const char* name) {
  const auto text = env_text(name);
  if (!text) return std::nullopt;
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // For "a,,b" the starts are 0, 2 and 3: the piece at 2 is empty and dropped, and the last one
  // takes the text's size 4 as its comma, so the next start, 5, ends the loop.
  while (start <= text->size()) {
    std::size_t comma = text->find(',', start);
    if (comma == std::string_view::npos) comma = text->size();
    if (comma > start) pieces.emplace_back(text->substr(start, comma - start));
    start = comma + 1;
  }
  return pieces;
}

bool env_read_once() {
  std::uint8_t master = detail::master_cell.load(std::memory_order_acquire);
  if (master == 0) {
    const auto text = env_text("VOREL_ENV_READ_ONCE");
    // "false" does not turn caching off here, although env_flag accepts it as an off word.
    const bool once = !(text && (*text == "0" || *text == "off"));
    std::uint8_t expected = 0;
    // One thread's exchange succeeds; the reload below gives the losers that same value, so
    // callers agree on the mode.
    detail::master_cell.compare_exchange_strong(expected, once ? 2 : 1, std::memory_order_acq_rel);
    master = detail::master_cell.load(std::memory_order_acquire);
  }
  return master == 2;
}

bool cached_env_flag(const char* name, SwitchCell& cell, bool default_on, ReadMode mode) {
  EnvState state;
  if (env_read_once()) {
    std::uint8_t stored = cell.state.load(std::memory_order_acquire);
    if (stored == 0) {
      std::uint8_t expected = 0;
      // The environment is read before the exchange, so racing threads may each read it, but they
      // all go on with the one stored state.
      cell.state.compare_exchange_strong(expected, encode(env_flag(name, mode)), std::memory_order_acq_rel);
      stored = cell.state.load(std::memory_order_acquire);
    }
    state = static_cast<EnvState>(stored - 1);
  } else {
    // The cell is neither read nor filled here, so a changed variable takes effect at the next
    // call.
    state = env_flag(name, mode);
  }
  // The cell holds Unset rather than the default, which is applied anew at each consultation.
  if (state == EnvState::Unset) return default_on;
  return state == EnvState::On;
}

const SwitchInfo& switch_info(Switch s) { return detail::switch_table[static_cast<int>(s)]; }

bool cusp_tangent_rescue_enabled() {
  const auto text = env_text("VOREL_CUSP_TANGENT_RESCUE");
  return !(text && *text == "0");
}

bool debug_knots_enabled() { return env_text("VOREL_DEBUG_KNOTS").has_value(); }

AxisReuse interpolant_axis_reuse() {
  const auto text = env_text("VOREL_INTERPOLANT_AXIS_REUSE");
  if (!text) return AxisReuse::Off;
  if (*text == "1" || *text == "on") return AxisReuse::Reuse;
  if (*text == "check") return AxisReuse::Check;
  return AxisReuse::Off;
}

// A function-local static is built on first use, under the language's own guard against concurrent
// construction.
detail::SiteListCell& detail::site_list_cell() {
  static SiteListCell cell;
  return cell;
}

const GlobalSiteLists& global_site_lists() {
  detail::SiteListCell& cell = detail::site_list_cell();
  // Pairs with the release store below: a thread that sees the pointer also sees the finished
  // lists, without taking the mutex.
  if (const GlobalSiteLists* lists = cell.lists.load(std::memory_order_acquire)) return *lists;
  std::lock_guard lock(cell.mutex);
  // Checked again under the lock, because another thread may have filled the storage while this
  // one waited.
  if (!cell.storage) {
    cell.storage = std::make_unique<GlobalSiteLists>(
        GlobalSiteLists{env_list("VOREL_PROJECTION_GLOBAL_SITES"), env_list("VOREL_PROJECTION_GLOBAL_EXCEPT")});
    cell.lists.store(cell.storage.get(), std::memory_order_release);
  }
  return *cell.storage;
}

bool global_search_allowed(std::string_view file, std::uint32_t line) {
  const GlobalSiteLists& lists = global_site_lists();
  if (!lists.sites && !lists.except) return true;
  const std::string site = std::string(file) + ":" + std::to_string(line);
  const auto contains_any = [&site](const std::vector<std::string>& entries) {
    for (const auto& entry : entries) {
      if (site.find(entry) != std::string::npos) return true;
    }
    return false;
  };
  // A list that is set but has no pieces, such as one of commas alone, matches nothing and so
  // refuses every site.
  if (lists.sites && !contains_any(*lists.sites)) return false;
  // Tested last, so an exception wins over a match in the site list.
  if (lists.except && contains_any(*lists.except)) return false;
  return true;
}

}  // namespace tessora::geometry
