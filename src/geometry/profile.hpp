// Profiling of the kernel under VOREL_PROFILE: process-wide tables of atomic counters indexed by
// operation row and surface class, timing scopes, and per-thread work counters. Nothing in the
// program reads them back; they never influence a result.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tessora::geometry {

class NurbsSurface;

inline constexpr std::size_t kProfileOps = 11;
inline constexpr std::size_t kProfileClasses = 3;
using ProfileTable = std::array<std::array<std::atomic<std::uint64_t>, kProfileClasses>, kProfileOps>;

// Rows that are written; the others stay zero.
enum ProfileOp : std::size_t {
  kProfileSurfaceProjection = 0,  // project_point_to_surface
  kProfileSurfaceSearch = 2,      // surface_projection_search
  kProfileOutermost = 7,          // every scope that was outermost on its thread
  kProfileSurfacePoint = 8,       // NurbsSurface::homogeneous_point (count only)
  kProfileSurfaceDerivatives = 9, // NurbsSurface::derivatives (count only)
};

extern ProfileTable PROFILE_COUNTS;
extern ProfileTable PROFILE_NANOS;

// VOREL_PROFILE in presence mode, default off.
bool profile_enabled();

// 0: a recognised analytic form (consulting the cell fills it); 1: degree 2 × 2 with 9 rows of 5
// points (a sphere's net); 2: anything else.
std::size_t surface_profile_class(const NurbsSurface& surface);

// With profiling on, adds one to PROFILE_COUNTS[op][class of the surface].
void count_surface_evaluation(ProfileOp op, const NurbsSurface& surface);

// Times one measured call; the destructor books it, however the call returns.
class ProfileScope {
 public:
  // Inactive (no clock reading, no depth change) unless profiling is on.
  static ProfileScope for_surface(ProfileOp op, const NurbsSurface& surface);
  static ProfileScope start(ProfileOp op, std::size_t surface_class);

  ProfileScope(ProfileScope&& other) noexcept;
  ProfileScope(const ProfileScope&) = delete;
  ProfileScope& operator=(const ProfileScope&) = delete;
  ProfileScope& operator=(ProfileScope&&) = delete;
  ~ProfileScope();

 private:
  ProfileScope() = default;
  std::chrono::steady_clock::time_point start_{};
  std::size_t op_ = 0;
  std::size_t class_ = 0;
  bool outermost_ = false;
  bool active_ = false;
};

// This thread's work counters, zero at its first use.
struct WorkCounts {
  std::uint64_t surface_projections = 0;
  std::uint64_t newton_steps = 0;
  std::uint64_t newton_converged = 0;
  std::uint64_t newton_converged_first_step = 0;

  static const WorkCounts& current();
  // Each counts only while profiling is on.
  static void count_surface_projection();
  static void count_newton_step();
  static void count_newton_converged(std::uint64_t steps_taken);
  // A cycle exit stands for the full 50-iteration run.
  static void count_cycle_exit(std::uint64_t steps_taken);
};

}  // namespace tessora::geometry
