/*
 * Books call counts and elapsed nanoseconds in process-wide atomic tables, by operation row and
 * surface class, and keeps per-thread work counts in plain integers. A timing scope adds its count
 * and time on destruction, while a thread-local depth tells whether it was outermost. Surface
 * entry points test the switch before classifying, so profiling that is off costs no
 * classification.
 */
#include "geometry/profile.hpp"

#include "geometry/surface.hpp"
#include "geometry/switches.hpp"
#include "geometry/process_cells.hpp"

namespace tessora::geometry {

ProfileTable PROFILE_COUNTS{};
ProfileTable PROFILE_NANOS{};

namespace {

thread_local std::int32_t scope_depth = 0;
thread_local WorkCounts work_counts;

}  // namespace

bool profile_enabled() { return switch_on(Switch::Profile); }

std::size_t surface_profile_class(const NurbsSurface& surface) {
  // Tested before the net's shape, so a 9 by 5 biquadratic net with an analytic form is class 0,
  // not 1.
  if (surface.analytic_form() != nullptr) return 0;
  const auto& rows = surface.control_points;
  if (surface.degree_u == 2 && surface.degree_v == 2 && rows.size() == 9) {
    bool five_each = true;
    for (const auto& row : rows) five_each = five_each && row.size() == 5;
    if (five_each) return 1;
  }
  return 2;
}

void count_surface_evaluation(ProfileOp op, const NurbsSurface& surface) {
  if (!profile_enabled()) return;
  PROFILE_COUNTS[op][surface_profile_class(surface)].fetch_add(1);
}

ProfileScope ProfileScope::for_surface(ProfileOp op, const NurbsSurface& surface) {
  if (!profile_enabled()) return ProfileScope();
  return start(op, surface_profile_class(surface));
}

ProfileScope ProfileScope::start(ProfileOp op, std::size_t surface_class) {
  ProfileScope scope;
  // Must precede the increment: the first scope sees depth 0, one started inside it sees 1.
  scope.outermost_ = scope_depth == 0;
  ++scope_depth;
  scope.start_ = std::chrono::steady_clock::now();
  scope.op_ = op;
  scope.class_ = surface_class;
  scope.active_ = true;
  return scope;
}

ProfileScope::ProfileScope(ProfileScope&& other) noexcept
    : start_(other.start_), op_(other.op_), class_(other.class_), outermost_(other.outermost_), active_(other.active_) {
  // Disarms the source, so one measured call is booked once and lowers the depth once.
  other.active_ = false;
}

ProfileScope::~ProfileScope() {
  if (!active_) return;
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  const auto nanos = elapsed.count() < 0
                         ? std::uint64_t{0}
                         : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
  PROFILE_COUNTS[op_][class_].fetch_add(1);
  PROFILE_NANOS[op_][class_].fetch_add(nanos);
  // Nested time already lies within the enclosing scope's, so adding it here too would count it
  // twice.
  if (outermost_) {
    PROFILE_COUNTS[kProfileOutermost][class_].fetch_add(1);
    PROFILE_NANOS[kProfileOutermost][class_].fetch_add(nanos);
  }
  --scope_depth;
}

const WorkCounts& WorkCounts::current() { return work_counts; }

void WorkCounts::count_surface_projection() {
  if (profile_enabled()) ++work_counts.surface_projections;
}

void WorkCounts::count_newton_step() {
  if (profile_enabled()) ++work_counts.newton_steps;
}

void WorkCounts::count_newton_converged(std::uint64_t steps_taken) {
  if (!profile_enabled()) return;
  ++work_counts.newton_converged;
  if (steps_taken == 0) ++work_counts.newton_converged_first_step;
}

void WorkCounts::count_cycle_exit(std::uint64_t steps_taken) {
  // Tops the count up to 50: an exit at 12 steps adds 38. The bound also keeps the unsigned
  // subtraction from wrapping.
  if (profile_enabled() && steps_taken < 50) work_counts.newton_steps += 50 - steps_taken;
}

WorkCounts& detail::this_thread_work_counts() { return work_counts; }

}  // namespace tessora::geometry
