// Rolling-ball and cliff-edge blends: the blend read from its BLENDED_EDGE node (two supports and
// a radius; a support may be a surface, a cliff-edge curve or another blend), and its circular
// cross-sections. At a spine parameter the ball's centre sits on the spine, refined where the
// spine is only approximate; the section is the arc about that centre from the point where the
// ball touches the first support to the point where it touches the second, as a rational
// quadratic arc.
//
// Blends resting on blends multiply their work per level, so every section-centre evaluation of
// one blend face is counted against a budget (the writer's section_budget); beyond it the
// evaluations fail and the face fails with kSectionsTooSlow.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include "base/error.hpp"
#include "geometry/lazy_cell.hpp"
#include "xt/body_writer.hpp"
#include "xt/decoded.hpp"
#include "xt/transmit_file.hpp"

namespace tessora::xt {

struct Blend;

struct BlendSupport {
  struct Surface {
    xt::Surface surface;
  };
  struct CliffEdge {
    Curve curve;
  };
  // The tube of `radius` about the supporting blend's spine.
  struct Blend {
    Curve spine;
    double radius;
    Owned<xt::Blend> blend;
  };
  std::variant<Surface, CliffEdge, Blend> form;
};

struct Blend {
  std::array<BlendSupport, 2> supports;
  double radius;  // mm, positive and finite
};

// Section-centre evaluations of one blend face (nested ones of supporting blends included).
struct SectionBudget {
  std::uint64_t limit;
  std::uint64_t used = 0;
  // Counts one evaluation; false once the limit is passed.
  bool spend() { return ++used <= limit; }
  bool exhausted() const { return used > limit; }
};
inline constexpr const char* kSectionsTooSlow = "its sections take too long to evaluate";

// What sections are computed from. The caller owns the blend, the spine and the budget.
struct BlendSweep {
  const Blend& blend;
  double radius;
  const Curve& spine;
  SectionBudget* budget = nullptr;
  // Refine every centre onto both supports, not only where a support is no surface or the
  // spine is extended: for a spine fitted from a coarse chart that strays from the ball's centre.
  bool refine_centres = false;
  // Lofts keep refining while their worst deviation still falls, not only while it halves: for
  // sections that turn fast along a short stretch, which the usual loft gives up on.
  bool patient_loft = false;
  // The spine's closed domain, worked out on first use: every centre evaluates the spine there.
  geometry::LazyCell<std::optional<std::pair<double, double>>> spine_closed;
  // Where the last foot on each support that is a surface lay: the centres' Newton steps and
  // the sections along the spine measure points close to the last.
  mutable std::array<DistanceStart, 2> support_starts;
  // The lofts of loft_blend_split by its arguments and the flags above that shape them: a face's
  // attempts (its range, then as pieces, then extended) ask for the same loft again.
  using LoftKey = std::tuple<double, double, unsigned, bool, bool>;
  mutable std::map<LoftKey, Result<NurbsSurface>> split_lofts;
};

// From a spine node's own parameter to the parameter of its decoded curve, where the two differ
// (an intersection spine is decoded as a fitted curve of its own parameter).
using SpineParameterMap = std::function<Result<double>(double)>;

// Control points (A, 1), (c·C + Q·n, c), (B, 1), homogeneous: the arc from the contact A on the
// first support to B on the second about the centre C.
struct BlendSection {
  std::array<Vec4, 3> points;
};

// The node's node_id when set, else its index.
std::int64_t blend_id(const Node& blend);
// The largest magnitude in "range" (NaN skipped) in mm; 0 when there is none.
double blend_radius(const Node& blend);

// The blend of a BLENDED_EDGE node with its supports; `depth` is 0 for a face or a curve.
Result<Blend> read_blend(BodyWriter& writer, const Node& node, unsigned depth = 0);

// A BLENDED_EDGE as the tube its ball sweeps about its spine, as a support of another blend
// takes it or as a surface that distances are measured to; errors name `owner` ("blend 12").
Result<BlendSupport> read_blend_tube(BodyWriter& writer, const Node& node, unsigned depth, const std::string& owner);

// The last foot found on a spine by a full search, kept by a caller that asks for the feet of
// many points near each other (the points of an edge along a blend's tube): the foot of a point
// within `reach` of the anchor is solved by Newton's steps from the anchor's foot.
struct SpineFootCache {
  double reach;  // mm
  std::optional<std::pair<Vec3, double>> anchor;  // a point and its foot's parameter
  // Where a blend's section centres, refined on its supports, were last found on them; and
  // their second derivative at a spine parameter, which the feet's Newton slope takes.
  std::array<DistanceStart, 2> support_starts;
  std::optional<std::pair<double, Vec3>> curvature;
};

// Signed distance of a point from a support, with the unit direction from the support to it.
struct SupportDistance {
  double distance;
  Vec3 direction;
};
// A surface support's foot is sought from `start` when given.
std::optional<SupportDistance> support_distance(const BlendSupport& support, const Vec3& point,
                                                SectionBudget* budget, SpineFootCache* cache = nullptr,
                                                DistanceStart* start = nullptr);

// The nearest point of a curve to p, past both ends of its domain: (parameter, point).
std::optional<std::pair<double, Vec3>> project_to_curve(const Curve& curve, const Vec3& p);

// The point of a supporting blend's centre curve nearest to p: the spine's foot point, refined
// onto the blend's own section centres when it has a blend of its own.
std::optional<Vec3> support_spine_foot(const Curve& spine, const Blend* blend, const Vec3& p, SectionBudget* budget,
                                       SpineFootCache* cache = nullptr);

// The foot of p on a curve by Newton's steps on (C(t) − p)·C'(t) = 0 from t (derivatives by
// central differences): (parameter, point), none when they do not settle on a nearest point.
std::optional<std::pair<double, Vec3>> curve_foot_from(const Curve& curve, const Vec3& p, double t);

Result<Vec3> section_centre(const BlendSweep& sweep, double t);
Result<Vec3> support_contact(const Vec3& centre, double radius, const Curve& spine, double t,
                             const BlendSupport& support, SectionBudget* budget, DistanceStart* start = nullptr);
Result<BlendSection> blend_section(const BlendSweep& sweep, double t);
// The point of the blend surface at spine parameter u and section parameter v.
Result<Vec3> blend_surface_point(const BlendSweep& sweep, double u, double v);

// The point of a section at the fraction f of its opening angle about its centre.
Vec3 arc_point_at_fraction(const BlendSection& section, const Vec3& centre, double f);
// The Euclidean control points at the three indices.
std::array<Vec3, 3> section_points(const BlendSection& section, std::array<int, 3> indices = {0, 1, 2});

}  // namespace tessora::xt
