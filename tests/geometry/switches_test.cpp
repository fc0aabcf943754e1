/*
 * Pins how environment variables become switches, lists and modes. The first tests check the raw
 * readers against tables of values, and the next ones check the switch table, its defaults and its
 * cached cells. The rest cover variables with rules of their own, the site filter for global
 * searches, and threads racing for an empty cell. Readings are kept in process-wide cells, so
 * order matters: set the variables, then start from empty cells, then read.
 */
#include "geometry/switches.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "scoped_env.hpp"

namespace tessora::geometry {
namespace {

using testing::ScopedEnv;

constexpr const char* kName = "VOREL_TEST_SWITCH";
// These two bytes cannot occur in UTF-8, so the value is set but cannot be read as text.
constexpr const char* kNotUtf8 = "\xff\xfe";

struct FlagCase {
  const char* value;  // null: not set
  EnvState tri_state;
  EnvState presence;
};

// Tri-state reading knows six exact lower-case words and treats everything else as unset, leaving
// the default to the caller. Presence reading turns on for anything that is set, readable or not,
// except "0", "off" and "false". An empty string thus gives Unset in one mode and On in the other.
TEST(EnvFlag, ReadsBothModesByTheirTables) {
  const FlagCase cases[] = {
      {nullptr, EnvState::Unset, EnvState::Off},
      {kNotUtf8, EnvState::Unset, EnvState::On},
      {"1", EnvState::On, EnvState::On},
      {"on", EnvState::On, EnvState::On},
      {"true", EnvState::On, EnvState::On},
      {"0", EnvState::Off, EnvState::Off},
      {"off", EnvState::Off, EnvState::Off},
      {"false", EnvState::Off, EnvState::Off},
      {"", EnvState::Unset, EnvState::On},
      {"ON", EnvState::Unset, EnvState::On},
      {"True", EnvState::Unset, EnvState::On},
      {"yes", EnvState::Unset, EnvState::On},
      {"no", EnvState::Unset, EnvState::On},
      {" 1", EnvState::Unset, EnvState::On},
  };
  for (const auto& c : cases) {
    ScopedEnv env{{kName, c.value}};
    // Streaming a null char pointer is not allowed, so the unset case gets a printable label.
    const std::string label = c.value ? c.value : "<unset>";
    EXPECT_EQ(env_flag(kName, ReadMode::TriState), c.tri_state) << label;
    EXPECT_EQ(env_flag(kName, ReadMode::Presence), c.presence) << label;
  }
}

// Pieces are not trimmed: "a, b," gives "a" and " b". A variable that is set but empty gives an
// empty list, which differs from the nullopt of an unset or unreadable one, and the site filter
// depends on that difference.
TEST(EnvList, SplitsAtCommasAndDropsEmptyPieces) {
  using List = std::optional<std::vector<std::string>>;
  const std::pair<const char*, List> cases[] = {
      {nullptr, std::nullopt},
      {kNotUtf8, std::nullopt},
      {"", List(std::vector<std::string>{})},
      {",,", List(std::vector<std::string>{})},
      {"a,,b", List({"a", "b"})},
      {"a, b,", List({"a", " b"})},
      {" x ", List({" x "})},
  };
  for (const auto& [value, expected] : cases) {
    ScopedEnv env{{kName, value}};
    EXPECT_EQ(env_list(kName), expected) << (value ? value : "<unset>");
  }
}

// This variable follows a narrower rule than the tri-state flags: "false" does not turn caching
// off.
TEST(EnvReadOnce, OnlyZeroAndOffTurnCachingOff) {
  const std::pair<const char*, bool> cases[] = {
      {nullptr, true}, {"0", false}, {"off", false}, {"false", true}, {"no", true}, {"", true}, {kNotUtf8, true},
  };
  for (const auto& [value, expected] : cases) {
    ScopedEnv env{{"VOREL_ENV_READ_ONCE", value}};
    EXPECT_EQ(env_read_once(), expected) << (value ? value : "<unset>");
  }
}

TEST(SwitchOn, UnsetOrUnreadableValuesGiveEachSwitchItsDefault) {
  ScopedEnv env;
  // Walking the table by number relies on the Switch values running from 0 up to Count without
  // gaps.
  for (int i = 0; i < static_cast<int>(Switch::Count); ++i) {
    const auto s = static_cast<Switch>(i);
    env.set(switch_info(s).name, "maybe");
  }
  // Changing a variable through env.set leaves cells that are already filled alone, so they are
  // emptied before the first reading.
  test_hooks::reset_switch_cells();
  for (int i = 0; i < static_cast<int>(Switch::Count); ++i) {
    const auto s = static_cast<Switch>(i);
    const SwitchInfo& info = switch_info(s);
    // Presence mode reads "maybe" as on; every tri-state switch falls back to its default.
    const bool expected = info.mode == ReadMode::Presence ? true : info.default_on;
    EXPECT_EQ(switch_on(s), expected) << info.name;
  }
}

TEST(SwitchOn, DefaultsOfTheTable) {
  ScopedEnv env;
  // The variables are removed explicitly, so that the table's defaults are seen and not whatever
  // the calling shell has set.
  for (const char* name : {"VOREL_PROFILE", "VOREL_SURFACE_POINT_ONLY", "VOREL_ANALYTIC_POINT",
                           "VOREL_PROJECTION_LAZY_DERIVATIVES", "VOREL_PROJECTION_MEMO",
                           "VOREL_SURFACE_SMALL_DERIVATIVES", "VOREL_BASIS_DERIVATIVE_COUNT_FIXED"}) {
    env.set(name, nullptr);
  }
  test_hooks::reset_switch_cells();
  EXPECT_FALSE(switch_on(Switch::Profile));
  EXPECT_FALSE(switch_on(Switch::SurfacePointOnly));
  EXPECT_FALSE(switch_on(Switch::AnalyticPoint));
  EXPECT_FALSE(switch_on(Switch::ProjectionLazyDerivatives));
  EXPECT_TRUE(switch_on(Switch::ProjectionMemo));
  EXPECT_TRUE(switch_on(Switch::SurfaceSmallDerivatives));
  EXPECT_TRUE(switch_on(Switch::BasisDerivativeCountFixed));
}

TEST(SwitchOn, WordsAreExact) {
  {
    // Neither word is recognised, so both switches fall back to their defaults. ProjectionMemo is
    // on because its default is on, not because of "ON".
    ScopedEnv env{{"VOREL_PROJECTION_MEMO", "ON"}, {"VOREL_PROJECTION_LAZY_DERIVATIVES", "yes"}};
    EXPECT_TRUE(switch_on(Switch::ProjectionMemo));
    EXPECT_FALSE(switch_on(Switch::ProjectionLazyDerivatives));
  }
  for (const char* off : {"0", "off", "false"}) {
    ScopedEnv env{{"VOREL_SURFACE_SMALL_DERIVATIVES", off}};
    EXPECT_FALSE(switch_on(Switch::SurfaceSmallDerivatives)) << off;
  }
  // Profile is read by presence, so even "no" and the empty string turn it on.
  for (const char* on : {"", "1", "no"}) {
    ScopedEnv env{{"VOREL_PROFILE", on}};
    EXPECT_TRUE(switch_on(Switch::Profile)) << on;
  }
  for (const char* off : {"0", "off", "false", static_cast<const char*>(nullptr)}) {
    ScopedEnv env{{"VOREL_PROFILE", off}};
    EXPECT_FALSE(switch_on(Switch::Profile)) << (off ? off : "<unset>");
  }
}

// The blocks work only if every new ScopedEnv starts from empty cells, while env.set inside a
// block changes the variable alone. In the first block "false" does not disable caching, so the
// old reading survives the change to "0".
TEST(SwitchOn, CachingKeepsTheFirstReadingUnlessTurnedOff) {
  {
    ScopedEnv env{{"VOREL_ENV_READ_ONCE", "false"}, {"VOREL_ANALYTIC_POINT", "1"}};
    EXPECT_TRUE(switch_on(Switch::AnalyticPoint));
    env.set("VOREL_ANALYTIC_POINT", "0");
    EXPECT_TRUE(switch_on(Switch::AnalyticPoint));
  }
  for (const char* no_cache : {"0", "off"}) {
    ScopedEnv env{{"VOREL_ENV_READ_ONCE", no_cache}, {"VOREL_ANALYTIC_POINT", "1"}};
    EXPECT_TRUE(switch_on(Switch::AnalyticPoint));
    env.set("VOREL_ANALYTIC_POINT", "0");
    EXPECT_FALSE(switch_on(Switch::AnalyticPoint));
    // The master cell itself is read once.
    env.set("VOREL_ENV_READ_ONCE", "1");
    env.set("VOREL_ANALYTIC_POINT", "1");
    EXPECT_TRUE(switch_on(Switch::AnalyticPoint));
    env.set("VOREL_ANALYTIC_POINT", "off");
    EXPECT_FALSE(switch_on(Switch::AnalyticPoint));
  }
}

// Each call passes the default opposite to the word being read, so a result that merely fell back
// to the default would fail the test. The first cell keeps "on" after the change, and only the
// fresh one sees "off".
TEST(SwitchOn, CachedEnvFlagUsesTheGivenCell) {
  ScopedEnv env{{kName, "on"}};
  SwitchCell cell;
  EXPECT_TRUE(cached_env_flag(kName, cell, false, ReadMode::TriState));
  env.set(kName, "off");
  EXPECT_TRUE(cached_env_flag(kName, cell, false, ReadMode::TriState));
  SwitchCell fresh;
  EXPECT_FALSE(cached_env_flag(kName, fresh, true, ReadMode::TriState));
}

TEST(RuleSwitches, ReadAtEveryUseByTheirOwnRules) {
  // Cusp rescue is on unless the value is exactly "0". Debug knots is on for any readable value,
  // "0" included. Axis reuse accepts "1", "on" and "check" and stays off for the rest, even
  // "true".
  const std::tuple<const char*, bool, bool, AxisReuse> cases[] = {
      // value, cusp rescue, debug knots, axis reuse
      {nullptr, true, false, AxisReuse::Off},
      {"0", false, true, AxisReuse::Off},
      {"", true, true, AxisReuse::Off},
      {"off", true, true, AxisReuse::Off},
      {"false", true, true, AxisReuse::Off},
      {"1", true, true, AxisReuse::Reuse},
      {"on", true, true, AxisReuse::Reuse},
      {"true", true, true, AxisReuse::Off},
      {"check", true, true, AxisReuse::Check},
      {kNotUtf8, true, false, AxisReuse::Off},
  };
  for (const auto& [value, rescue, debug, reuse] : cases) {
    ScopedEnv env{{"VOREL_CUSP_TANGENT_RESCUE", value},
                  {"VOREL_DEBUG_KNOTS", value},
                  {"VOREL_INTERPOLANT_AXIS_REUSE", value}};
    const std::string label = value ? value : "<unset>";
    EXPECT_EQ(cusp_tangent_rescue_enabled(), rescue) << label;
    EXPECT_EQ(debug_knots_enabled(), debug) << label;
    EXPECT_EQ(interpolant_axis_reuse(), reuse) << label;
  }
}

TEST(GlobalSearchAllowed, FiltersSitesBySubstring) {
  struct Case {
    const char* sites;
    const char* except;
    bool allowed;
  };
  // The call below is matched as "geometry/surface.rs:12", and an entry counts when it is a
  // substring of that. A leading space or another line number therefore spoils the match. A set
  // but empty site list allows nothing, while an unset one allows everything, and a matching
  // exception wins over a matching site.
  const Case cases[] = {
      {nullptr, nullptr, true},
      {"", nullptr, false},
      {"", "other", false},
      {"geometry/surface", nullptr, true},
      {"geometry/surface:13", nullptr, false},
      {" geometry/surface", nullptr, false},
      {"x,surface.rs:12", nullptr, true},
      {nullptr, "surface", false},
      {nullptr, "curve", true},
      {"surface", "surface.rs:12", false},
  };
  for (const auto& c : cases) {
    ScopedEnv env{{"VOREL_PROJECTION_GLOBAL_SITES", c.sites}, {"VOREL_PROJECTION_GLOBAL_EXCEPT", c.except}};
    EXPECT_EQ(global_search_allowed("geometry/surface.rs", 12), c.allowed)
        << (c.sites ? c.sites : "<unset>") << " / " << (c.except ? c.except : "<unset>");
  }
}

// The site lists stay as first read even with "0" in the master variable, so that setting does not
// make them follow later changes.
TEST(GlobalSearchAllowed, ListsAreReadOnce) {
  ScopedEnv env{{"VOREL_PROJECTION_GLOBAL_SITES", "a,,b"}, {"VOREL_ENV_READ_ONCE", "0"}};
  EXPECT_EQ(global_site_lists().sites, (std::vector<std::string>{"a", "b"}));
  env.set("VOREL_PROJECTION_GLOBAL_SITES", "c");
  EXPECT_EQ(global_site_lists().sites, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace tessora::geometry

namespace tessora::geometry {
namespace {

// Both readings must come out false in every thread, so a single wrong value seen during the first
// fill makes the sum non-zero. The environment is set before the threads start and left alone
// while they run, because changing it during reads would itself be a race.
TEST(SwitchOn, ThreadsRacingForAnEmptyCellAllSeeOneValue) {
  testing::ScopedEnv env{{"VOREL_PROJECTION_SCAN_HINT", "0"}, {"VOREL_PROJECTION_GLOBAL_SITES", "x"}};
  std::atomic<int> on{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&on] {
      for (int k = 0; k < 100; ++k) {
        on += switch_on(Switch::ProjectionScanHint) ? 1 : 0;
        on += global_search_allowed("y", 1) ? 1 : 0;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(on.load(), 0);
}

}  // namespace
}  // namespace tessora::geometry
