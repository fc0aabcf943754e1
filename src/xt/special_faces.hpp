// Face surfaces whose STEP form depends on the faces that lie on them, all written as B-spline
// surfaces:
// - a blend face: lofted through the blend's cross-sections over the stretch of spine the face
//   covers, one surface per face, oriented by sampling it against the spine;
// - a line spun about an axis skew to it (a hyperboloid of one sheet), revolved over the stretch
//   of line that the faces on it reach;
// - a circle or ellipse spun about an axis that meets it, revolved over the arc between the spun
//   surface's start and end parameters.
// The spun ones keep the spun surface's normal.
#pragma once

#include <optional>

#include "base/error.hpp"
#include "xt/body_writer.hpp"
#include "xt/decoded.hpp"
#include "xt/prepared_fits.hpp"
#include "xt/transmit_file.hpp"

namespace tessora::xt {

// The vertex the writer gives a ring edge without vertices, so that a reader finds a vertex of
// each of a band's rings on its written seam and need not cut a ring for a seam of its own (Open
// CASCADE, adding one through one ring's vertex, cut the other ring 1e-5 mm from its vertex and
// lost the shell): where the ring meets the seam of one of its faces that lie on a blend and go
// round its closed spine (the first with a vertex of its own, whose seam passes there, else the
// first), the first section of that face's loft. A face on the ring's other side that goes round
// too takes its seam through that vertex. None for a ring beside no such face or one the seam
// misses (by more than the loft's tolerance); decided once.
std::optional<Vec3> ring_vertex_on_seam(BodyWriter& writer, const Node& edge);

// The surface of a face on a BLENDED_EDGE node, written; errors carry the blend's id. A loft the
// writer's prepared fits hold for the face is taken instead of lofting again. Where the face goes
// round a closed spine, its seam passes through a vertex of the first loop round it that has one:
// its own, or one that another face's seam gives a ring between them (ring_vertex_on_seam).
Result<WrittenSurface> write_blend_face_surface(BodyWriter& writer, const Node& face, const Node& blend);

// The loft of a face on a blend whose supports are no blends, made ahead of the body's writer by a
// writer of its own and kept in `into` with the spine it was made from, as the body's writer makes
// it while the blend is not refined. Nothing is kept for other faces, for faces beside another
// blend face across a ring without vertices (whose seams the writer sets in turn), or when the
// loft's inputs cannot be read (the writer meets the same failure).
void prepare_blend_face_loft(BodyWriter& writer, const Node& face, PreparedFits& into);

// None when the surface writer takes the surface as it is; otherwise the B-spline surface or the
// error that fails the face. `surface` is the decoded form of `surface_node`.
std::optional<Result<NurbsSurface>> special_spun_surface(const TransmitFile& file, const Node& surface_node,
                                                         const Surface& surface);

// The profile of a spun circle or ellipse between the angles a0 < a1 (at most one turn): a
// rational quadratic B-spline of one piece per quarter turn or less.
Result<NurbsCurve> spun_arc_profile(const Frame& frame, double major, double minor, double a0, double a1);

// The underlying node of a curve node: its trimmed curves' basis curves followed at most 8 deep.
const Node* underlying_curve(const TransmitFile& file, const Node& curve);

}  // namespace tessora::xt
