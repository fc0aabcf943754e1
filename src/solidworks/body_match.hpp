// Which precise bodies a display body of a part shows, told by geometry: the display's triangle
// vertices are points on the precise faces, and each precise vertex is a vertex of the
// triangles. This tells apart bodies that share their face ids and names, as SolidWorks gives
// the copies of a pattern, a mirror or a weldment's members.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "saved_display/bundle.hpp"
#include "saved_display/step_colors.hpp"
#include "xt/decoded.hpp"
#include "xt/shell_bounds.hpp"
#include "xt/transmit_file.hpp"

namespace tessora::solidworks {

// A precise body as the matching reads it from its transmit file, which must outlive it.
class BodyOutline {
 public:
  BodyOutline(const xt::TransmitFile& file, const xt::Node& body);

  const xt::TransmitFile& file() const { return *file_; }
  const xt::Node& body() const { return *body_; }
  const xt::Box& box() const { return box_; }
  const std::vector<xt::Vec3>& vertices() const { return vertices_; }
  const std::vector<double>& vertex_tolerances() const { return vertex_tolerances_; }
  // The faces that carry an id, for linking by face id (no STEP entity yet).
  const std::vector<saved_display::PreciseFace>& face_ids() const { return face_ids_; }
  // A solid's faces have an outer side; a sheet's two sides are alike.
  bool solid() const { return solid_; }
  // Whether the point lies on a face of the body within `tolerance` (mm); the faces of `face_id`
  // are tried first. Decodes the faces' surfaces on first use, so an outline stays on one thread.
  bool on_face(const xt::Vec3& point, std::optional<std::int64_t> face_id, double tolerance) const;
  // A point inside each face that has a surface and edges, with the face's id and its outer side:
  // from the middle of the face's longest fin, a step into the face (to the fin's left, seen from
  // the face's outer side) half way to the boundary ahead in the tangent plane there, or a tenth
  // of the face's box where none lies ahead, put onto the surface. A face its neighbours share
  // only along its boundary keeps this point off theirs.
  struct FacePoint {
    xt::Vec3 point;
    std::optional<std::int64_t> face_id;
    xt::Vec3 outward;  // unit, the normal on the face's outer side
  };
  std::vector<FacePoint> inner_points() const;
  // Whether a face point of another body lies in one of this body's faces: within `tolerance` of
  // its surface, inside its boundary rather than in a hole or past an edge, and, when `same_side`,
  // with that face's outer side facing the way the point's does. Two solids that touch face to
  // face see their faces from opposite sides; a copy sees them from the same one.
  bool holds(const FacePoint& point, bool same_side, double tolerance) const;

 private:
  struct Face {
    const xt::Node* node;
    std::optional<std::int64_t> id;
    xt::Box box;  // of its boundary's vertices and edge samples
  };
  const xt::Surface* surface(std::size_t face) const;
  // The points of the face's fins, loop by loop, each fin in its direction; read on first use.
  const std::vector<std::vector<std::vector<xt::Vec3>>>& loops(std::size_t face) const;
  // 1 where the face's outer side is its surface's normal side, else -1.
  double outward(std::size_t face) const;
  // Whether the point lies within `tolerance` of the face's surface, and where when it does.
  std::optional<xt::SurfaceDistance> foot_on(std::size_t face, const xt::Vec3& point, double tolerance) const;
  // Calls `on(face)` for the faces of `face_id` first, then the others, until it returns true.
  template <class On>
  bool any_face(std::optional<std::int64_t> face_id, On&& on) const;

  const xt::TransmitFile* file_;
  const xt::Node* body_;
  std::vector<Face> faces_;
  std::vector<saved_display::PreciseFace> face_ids_;
  std::vector<xt::Vec3> vertices_;
  std::vector<double> vertex_tolerances_;
  xt::Box box_;
  bool solid_ = false;
  mutable std::vector<std::optional<std::optional<xt::Surface>>> surfaces_;  // decoded on demand
  mutable std::vector<std::optional<std::vector<std::vector<std::vector<xt::Vec3>>>>> loops_;
};

// What the geometry says of one display body: the bodies it shows (indices into the outlines,
// ascending), none when no set of bodies accounts for its triangles; `tied` when two of them lie
// in the same place, so that geometry cannot say which one the display body is.
struct ShownBodies {
  std::vector<std::size_t> bodies;
  bool tied = false;
  // The display body's box, and how far a precise box may stand off it: the display's facets cut
  // inside curved faces, and older displays differ a little from their bodies.
  xt::Box box;
  double box_tolerance = 0;
};

// A display body's faces are facets: a point on one (a vertex, or a facet's centroid, which tells
// the bodies apart where their faces meet) is taken to lie on a body within the point tolerance
// or within the chord sag its face allows, whichever is larger. The bodies tried are
// those inside its box whose every vertex is one of its vertices, within the point tolerance
// alone, so that coincident mirror copies stay apart; a body without vertices, whose closed edges
// each hold its vertices all round. When too few points lie on them, the one
// body that passes that test with the display body's own box is taken still, as a display older
// than its model shows it; a centroid on no body does not count as too few. The bodies shown are
// the fewest that hold the points, none of them holding only points the others hold.
ShownBodies bodies_shown(std::span<const saved_display::DisplayFacePoints> display,
                         std::span<const BodyOutline> outlines);

// Whether the combined box of `bodies` (indices into the outlines) is shorter than the display
// body's along some axis, so that the display shows more than those bodies.
bool smaller_than_shown(const ShownBodies& shown, std::span<const BodyOutline> outlines,
                        std::span<const std::size_t> bodies);

}  // namespace tessora::solidworks
