// The state of one body translation and the small writers every entity writer shares: the entity
// text with its numbering, the caches that write a vertex, edge or face surface once per body, the
// context the edge writer hands to the curve writers, points and directions, and the text pieces
// of lists inside entities (knots, references, control points, weights, oriented edges, voids).
//
// Every entity of a body is added through BodyWriter::emit, which numbers it from 1 upwards and
// appends "#n=entity;" and a line feed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/number_format.hpp"
#include "xt/attributes.hpp"
#include "xt/curve_fit.hpp"
#include "xt/decoded.hpp"
#include "xt/topology.hpp"
#include "xt/transmit_file.hpp"

namespace tessora::xt {

class PreparedFits;
class RepeatedFits;
struct HelicalSurface;

struct StepFace {
  std::uint64_t entity = 0;   // the ADVANCED_FACE's number
  std::int64_t face_key = 0;  // the FACE's node_id, else its node index
};

// A written face surface: its entity number and whether its STEP normal runs against the
// transmit-file surface's normal.
struct WrittenSurface {
  std::uint64_t entity = 0;
  bool reversed = false;
};

using PointPair = std::pair<Vec3, Vec3>;

// A written EDGE_CURVE as the check of its faces sees it: its curve entity, its vertices' points
// in the edge's order, and the distance it may keep from the surfaces of its faces.
struct WrittenEdge {
  std::uint64_t curve = 0;
  PointPair ends;
  bool same_sense = true;  // the curve runs from ends.first to ends.second
  std::int64_t key = 0;    // the EDGE's key in texts
  double tolerance = 0;    // mm: the edge's own and its vertices' tolerances, 0 when exact
};

// A seam that loops of a face are split at (loop_seams.hpp), and where it crosses them.
struct SeamCrossing {
  std::size_t loop = 0;    // position among the face's loops
  std::size_t fin = 0;     // position of the crossed fin in that loop
  std::uint32_t edge = 0;  // that fin's EDGE
  Vec3 estimate;           // the crossing as the edge's samples place it
  int turn = 1;            // +1 when the loop goes round with the seam's parameter, −1 against it
  // The seam passes through the vertex where the fin before `fin` ends, and no edge is split.
  bool at_vertex = false;
};
// The seam written as an edge of its own into a face whose two loops go round a surface of
// revolution: the frame whose x axis points to the seam's angle; on a sphere or torus the seam is
// the arc of the meridian circle (centre, radius), a line along the surface on a cylinder or cone.
// On a surface whose written form fixes the seam the seam is a line when `curve` is none, else
// the curve it gives between two of the seam's points.
struct SeamEdge {
  Frame frame;
  std::optional<std::pair<Vec3, double>> meridian;
  std::function<std::optional<Curve>(const Vec3&, const Vec3&)> curve;
};
struct FaceSeam {
  // How far a point lies off the seam, 0 on it: the crossing of an edge is found where it settles.
  std::function<double(const Vec3&)> distance;
  std::vector<SeamCrossing> crossings;
  // The seam's edge joining the two loops it crosses into one bound; none where the written
  // surface fixes the seam and the loops are only split there.
  std::optional<SeamEdge> edge;
};
// A closed direction of a surface whose seam the written surface fixes (loop_seams.hpp): a point's
// parameter in that direction, and the seam's parameter there, a period apart from itself.
struct ClosedSeam {
  std::function<std::optional<double>(const Vec3&)> parameter;
  double seam = 0, period = 0;
  bool along_u = true;  // the direction is u (for an offset's base)
  // On an offset's base, a point's other parameter, which runs along the seam's line.
  std::function<std::optional<double>(const Vec3&)> across;
};
struct ClosedSurface {
  std::optional<Surface> surface;  // as written, when it has such seams
  bool turned = false;             // a seam moved or a base was smoothed: it differs from the decoded one
  std::vector<ClosedSeam> seams;
};
// A face cut along its written surface's seam into faces that each lie within one period
// (turn_splits.hpp): one whose loops wind past a turn about its cylinder's or cone's axis, or one
// that runs across the seam of an offset surface readers take as closed but not periodic. Each
// crossing of a loop with the seam's line is an edge's point there; the cut faces' bounds run
// along a loop from one crossing to its next, then along the seam to the crossing paired with that
// one (the next up or down the line, inside the face), and so on round.
struct TurnCrossing {
  std::size_t loop = 0;    // position among the face's loops
  std::size_t fin = 0;     // position of the crossing fin in that loop
  std::uint32_t edge = 0;  // that fin's EDGE
  Vec3 point;              // on the edge's curve and on the seam's line, or estimated near there
  double along = 0;        // its place along the seam's line (the height along an axis, in mm)
  double slack = 0;        // how far the estimate may lie from the crossing (mm), 0 when placed
};
struct TurnPlan {
  // How far a point lies off the seam, 0 on it: an estimated crossing is sought where it settles.
  std::function<double(const Vec3&)> distance;
  // The seam between two crossings along the surface, from the lower to the higher; a straight
  // line where unset or where it gives none.
  std::function<std::optional<Curve>(const Vec3&, const Vec3&)> seam_curve;
  std::vector<TurnCrossing> crossings;  // each loop's in its order round the loop
  std::vector<std::size_t> next;        // crossing → the next crossing along its loop
  std::vector<std::size_t> partner;     // crossing → the crossing the seam joins it to
  struct Piece {
    std::vector<std::size_t> starts;  // the crossings its cut bound's runs start at, in order
    std::vector<std::size_t> loops;   // loops that cross no seam and lie in it
  };
  std::vector<Piece> pieces;
};

// The file's nodes of one type by the node one of their fields points at (nodes_pointing_at).
using NodesByTarget = std::optional<std::unordered_map<std::uint32_t, std::vector<const Node*>>>;
// The file's nodes of `type` whose `field` points at `target`, from `index`, which gathers them all
// in one pass over the file on first use.
const std::vector<const Node*>& nodes_pointing_at(const TransmitFile& file, NodesByTarget& index, std::string_view type,
                                                  std::string_view field, std::uint32_t target);

// Where a seam splits an edge: the new vertex and its point, after the how-manieth piece of the
// edge (counted from 0 along the edge) it lies.
struct SeamSplit {
  std::uint64_t vertex = 0;
  Vec3 point;
  std::size_t after_piece = 0;
};

// An edge written in place of another that runs along it (slit_loops.hpp): its EDGE node, and
// whether it runs the other way.
struct MergedEdge {
  std::uint32_t edge = 0;
  bool reversed = false;
};

// An edge of a loop as the face uses it: its EDGE_CURVE, and whether the loop runs along it.
struct OrientedEdge {
  std::uint64_t edge_curve = 0;
  bool sense = true;
};

// A face's check that its edges lie on its surface (edge_checks.hpp), kept for later.
struct EdgeCheck {
  std::vector<std::uint64_t> edges;  // its EDGE_CURVEs, each once, in the order of its loops
  std::uint64_t surface = 0;         // the face's surface entity
  std::int64_t face_key = 0;
  std::vector<std::vector<OrientedEdge>> loops;  // its edge loops as written
  bool same_sense = true;                        // the face's normal is its surface's
};

struct BlendFaceWork;  // special_faces.hpp

class BodyWriter {
 public:
  BodyWriter(const TransmitFile& file, std::optional<Colour> colour) : colour(colour), file(&file) {}

  std::optional<Colour> colour;  // styles every representation item when set
  const TransmitFile* file;
  std::string entity_text;
  std::uint64_t next_number = 1;
  std::vector<StepFace> faces;
  std::vector<WrittenSurface> surfaces;
  std::unordered_map<std::uint32_t, std::size_t> surface_slots;  // surface node → position in `surfaces`
  std::unordered_map<std::uint32_t, std::uint64_t> vertex_entities;  // VERTEX → VERTEX_POINT
  std::unordered_map<std::uint32_t, std::uint64_t> edge_entities;    // EDGE → EDGE_CURVE
  // EDGE → its EDGE_CURVEs along it, for edges that seams split; the first is in edge_entities.
  std::unordered_map<std::uint32_t, std::vector<std::uint64_t>> edge_pieces;
  // FACE → the seam written into it (none for most faces), planned when first asked for.
  std::unordered_map<std::uint32_t, std::optional<FaceSeam>> face_seams;
  // Surface node → its closed directions whose seams the written surface fixes, decided once.
  std::unordered_map<std::uint32_t, ClosedSurface> closed_surfaces;
  // FACE → its cut into faces of less than a turn (none for most faces), planned when first asked for.
  std::unordered_map<std::uint32_t, std::optional<TurnPlan>> turn_plans;
  // Surface node → the angle of the seam its faces cut per turn share, in its decoded frame (or,
  // for a B-spline surface that winds round an axis, the frame of its winding).
  std::unordered_map<std::uint32_t, std::optional<double>> turn_seam_angles;
  // B_SURFACE node → how it winds round an axis (helical_surfaces.hpp), none for most; found once.
  std::unordered_map<std::uint32_t, std::shared_ptr<const HelicalSurface>> helical_surfaces;
  // SPHERE node → the frame it is written in (sphere_axes.hpp), decided once.
  std::unordered_map<std::uint32_t, std::optional<Frame>> sphere_frames;
  // (EDGE, FACE, crossing) → where the face's seam splits the edge: the crossing's place among
  // the face's seam crossings (FaceSeam) or turn crossings (TurnPlan).
  std::map<std::tuple<std::uint32_t, std::uint32_t, std::size_t>, SeamSplit> seam_splits;
  // Surface node → the file's FACE nodes on it, gathered once when the face writer first asks.
  NodesByTarget faces_by_surface;
  // Curve node → the file's EDGE nodes on it, gathered once when a blend boundary first asks.
  NodesByTarget edges_by_curve;
  // LOOP node → whether it bounds nothing (slit_loops.hpp), decided when first asked.
  std::unordered_map<std::uint32_t, bool> loops_bounding_nothing;
  // EDGE → the edge written in its place, where the two bound a face of no area between two faces.
  std::unordered_map<std::uint32_t, MergedEdge> merged_edges;
  std::optional<PointPair> edge_ends;   // the edge being written, start and end (mm)
  std::optional<PointPair> curve_ends;  // the same points in the order of the edge's curve
  std::vector<VertexEntry> edge_vertex_points;  // the end vertices of the edge being written
  std::unordered_map<std::uint32_t, Result<Curve>> spine_cache;  // decoded spines of blends
  // Spines being decoded, and whether one was reached again while it was: the spines decoded
  // since depend on the order they were reached in, so from then on no fit is taken from or kept
  // for another writer.
  std::unordered_set<std::uint32_t> spines_decoding;
  bool spine_cycle = false;
  // The body's intersection fits worked out ahead on other threads (prepared_fits.hpp), taken
  // instead of fitting again; none when the body is written on one thread.
  const PreparedFits* prepared_fits = nullptr;
  // Where a writer that works the body's edges out ahead keeps the fits it makes.
  PreparedFits* recorded_fits = nullptr;
  // The file's intersection fits shared by its bodies and their threads (repeated_fits.hpp); none
  // when the body is translated alone.
  RepeatedFits* repeated_fits = nullptr;
  bool spine_mode = false;
  // Blends (BLENDED_EDGE nodes) whose section centres are refined onto both supports, because
  // a face on them could not be built from their spine alone; their curves follow.
  std::unordered_set<std::uint32_t> refined_blends;
  // FACE on a blend → its loft, made once: for the face, and for the vertices of its rings.
  std::unordered_map<std::uint32_t, std::shared_ptr<const BlendFaceWork>> blend_faces;
  std::unordered_set<std::uint32_t> blend_faces_lofting;  // whose lofts are being made
  // FACE → whether it lies on a blend and goes all the way round its closed spine, decided once.
  std::unordered_map<std::uint32_t, bool> round_blend_faces;
  // EDGE of no vertices → the vertex the writer gives it on a blend face's seam, decided once.
  std::unordered_map<std::uint32_t, std::optional<Vec3>> ring_vertices;
  std::uint64_t approximation_count = 0;  // fitted edge curves and lofted blend surfaces
  std::uint64_t chart_fit_count = 0;      // intersection curves fitted from their charts alone
  std::uint64_t section_evaluations = 0;  // blend section centres computed for faces, nested ones included
  // Section centres one blend face may compute: far above what real parts need, it stops blends
  // nested on blends from multiplying their work without end.
  std::uint64_t section_budget = 1'000'000;
  // Set when an entity carried a non-finite real ("NaN", "inf"), which no STEP reader takes.
  bool non_finite = false;
  // The first geometry written that a STEP reader cannot build (step_soundness.hpp): the body is
  // refused with it rather than written unsound.
  std::optional<std::string> fault;
  // The deviation (mm) a fitted intersection curve may keep from its true curve: 0.001 mm, or the
  // body's own tolerance when that is larger.
  double fit_tolerance = kAcceptedFitDeviation;
  // The body's own tolerance (mm; the file's or its res_linear, the larger), 0 when it has none.
  double tolerance = 0;
  // The geometry behind the curve, surface and edge entities written, by entity number: every
  // edge is checked to lie on the surfaces of its faces as a reader will see them.
  std::unordered_map<std::uint64_t, Curve> curve_geometry;
  std::unordered_map<std::uint64_t, Surface> surface_geometry;
  std::unordered_map<std::uint64_t, WrittenEdge> written_edges;
  // Where the faces' edge checks wait for the body's end, to run on several threads; none checks
  // each face as it is written.
  std::vector<EdgeCheck>* edge_checks = nullptr;
  // The farthest a written edge was measured from the surface of one of its faces (mm), none
  // before the first measure.
  std::optional<double> widest_edge_gap;
  // The parameter-space context of the edges' curves on their faces, written with the first.
  std::uint64_t parameter_context = 0;

  // Keeps the first fault found.
  void note_fault(std::optional<std::string> found) {
    if (found && !fault) fault = std::move(found);
  }

  // Appends "#n=entity;\n" and returns n. The entity text holds no line feed and no semicolon.
  std::uint64_t emit(std::string_view entity);
};

// CARTESIAN_POINT('',(x,y,z)) and DIRECTION('',(x,y,z)), the values written unchanged.
std::uint64_t write_cartesian_point(BodyWriter& writer, const Vec3& point);
std::uint64_t write_direction(BodyWriter& writer, const Vec3& direction);

// AXIS2_PLACEMENT_3D over the frame's origin, axis and reference direction.
std::uint64_t write_axis2_placement(BodyWriter& writer, const Frame& frame);

// "#a,#b,...".
std::string entity_ref_list(std::span<const std::uint64_t> numbers);
// The texts joined with ",".
std::string join_texts(std::span<const std::string> texts);

struct KnotLists {
  std::string multiplicities;  // "3,1,3"
  std::string values;          // "0.E0,5.E-1,1.E0"
};
// Runs of exactly equal consecutive knots: their lengths and values.
KnotLists step_knot_lists(std::span<const double> knots);
// The text of a non-rational B_SPLINE_CURVE_WITH_KNOTS of the degree through the control points
// ("#n" texts), in 3D or in a surface's parameters alike; marked closed when `closed`.
std::string bspline_curve_text(int degree, std::span<const std::string> point_refs, std::span<const double> knots,
                               bool closed = false);

// A CARTESIAN_POINT per homogeneous control point at its Euclidean position; the "#n" texts.
std::vector<std::string> control_point_refs(BodyWriter& writer, std::span<const Vec4> points);
// The weights in the STEP real form.
std::vector<std::string> weight_list(std::span<const Vec4> points);
// True when any weight differs from 1 by more than 1e-15 (a NaN weight counts as 1).
bool any_rational_weight(std::span<const Vec4> points);

// An ORIENTED_EDGE per entry; the "#n" texts.
std::vector<std::string> oriented_edge_refs(BodyWriter& writer, std::span<const OrientedEdge> edges);

// An ORIENTED_CLOSED_SHELL (.F.) for every shell of [first, last) but the outer one; the "#n" texts.
std::vector<std::string> void_shell_refs(BodyWriter& writer, std::span<const std::uint64_t> shells,
                                         std::size_t first, std::size_t last, std::size_t outer);

}  // namespace tessora::xt
