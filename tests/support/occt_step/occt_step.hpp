// What Open CASCADE makes of a STEP text: the independent reading that tests compare the
// program's STEP files against. Its own headers stay out of this one.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace occt_step {

// Colour components as the file gives them (sRGB), within Open CASCADE's float precision.
struct Rgb {
  double r = 0, g = 0, b = 0;
};

// One shape that is not an assembly (a part or body product), with its surface colours.
struct Part {
  std::string name;
  std::optional<Rgb> colour;                        // of the part's shape or one of its solids
  std::vector<std::pair<int, Rgb>> face_colours;    // (face index in TopExp order, colour)
  int solids = 0, shells = 0, faces = 0;
  bool valid = false;           // BRepCheck_Analyzer finds the part's own shape valid
  double max_tolerance = 0;     // as Readback::max_tolerance, over the part's own shape
  double volume = 0;            // of the part's own shape, unplaced
  std::array<double, 6> box{};  // its AddOptimal bounding box, as Readback::box
};

struct Readback {
  bool loaded = false;      // the text was read as a STEP file
  int load_fails = 0;       // entities whose reading failed
  int transfer_fails = 0;   // entities whose transfer to shapes failed
  int roots = 0;            // free shapes after the transfer
  // Counts over the whole transferred shape, each distinct sub-shape once.
  int solids = 0, shells = 0, faces = 0, edges = 0, vertices = 0;
  bool valid = false;       // BRepCheck_Analyzer finds the whole shape valid
  double max_tolerance = 0; // the largest edge or vertex tolerance after reading, mm
  bool measured = false;    // volumes, area and bounds were computed; else `failure` says why
  double volume = 0;        // of the whole shape, placements applied
  double area = 0;          // none in a rough reading
  std::array<double, 6> box{};  // AddOptimal bounding box: xmin, ymin, zmin, xmax, ymax, zmax
  std::vector<std::string> assembly_names;  // names of the assembly labels
  std::vector<std::string> component_names;  // occurrence names under the assemblies
  std::vector<Part> parts;
  std::string failure;      // why `loaded` is false, or the first failed check's text
};

// How a reading integrates volumes and the area, which take most of its time on large lofted
// bodies: `exact` adaptively, to 1e-9 relative; `rough` the volumes by the plain Gauss rule (about
// 1e-4 relative on rational B-spline faces: enough to tell a solid from an inside-out shell) and
// no area.
enum class Integrals { exact, rough };

// Reads `text` with STEPCAFControl_Reader (names and colours on) into a new XCAF document.
Readback read_step(std::string_view text, Integrals integrals = Integrals::exact);

// Only the free shapes, their names and the bounds of the whole: quick enough for large files.
struct Outline {
  bool loaded = false;
  std::vector<std::string> root_names;
  std::array<double, 6> box{};  // as Readback::box, or as Bounds::enclosing gives it
  std::string failure;
};
// Tight bounds are AddOptimal's, as Readback::box. Enclosing bounds hold the shape, with its
// tolerances, within the boxes of the curves' and surfaces' definitions (poles, for B-splines):
// wider, but a fraction of the time, and moved exactly with the shape by a placement that only
// exchanges and shifts axes.
enum class Bounds { tight, enclosing };
Outline read_outline(std::string_view text, Bounds bounds = Bounds::tight);

// One placed occurrence of a shape that is not an assembly: the names of the components from the
// root down to it (the root's own name left out), its product's name and its placed bounds.
struct Instance {
  std::vector<std::string> path;
  std::string product;
  std::array<double, 6> box{};  // as Readback::box
};
struct Instances {
  bool loaded = false;
  std::vector<Instance> instances;  // in the order of a depth-first walk from each free shape
  std::string failure;
};
Instances placed_instances(std::string_view text);

// Points of the faces on rational B-spline surfaces, evaluated by Open CASCADE at the centres of
// an n × n grid of cells over each face's parameter bounds; empty when the text cannot be read.
std::vector<std::array<double, 3>> rational_face_points(std::string_view text, int n);

// Two readings of the same solids that should agree: the volume integral over the faces with the
// default settings (the plain Gauss rule, what mass properties give a user who sets nothing) and the
// volume the triangulation of the faces encloses, which does not depend on how a face is
// parametrised. A face that readers unroll badly (a band winding many turns, a face across a
// seam) upsets the first and not the second.
// One face of such a reading: its area and its share of the volume (the signed integral over the
// face from the origin; over a closed shell the shares sum to the solid's volume from any point)
// by the default integral and by its triangles.
// A face that a reader integrates with too few points shows here even where its error cancels
// against a neighbour's in the solid's volume.
struct FaceReading {
  double area_integral = 0, area_meshed = 0;
  double volume_integral = 0, volume_meshed = 0;  // NaN meshed where the face has no triangles
};
struct VolumeReadings {
  bool loaded = false;
  int solids = 0;
  int faces = 0;              // distinct faces over the whole shape
  int edges = 0;              // distinct edges over the whole shape, with the seams a reader adds
  bool valid = false;         // BRepCheck_Analyzer finds every solid valid
  double integral = 0;        // summed over the solids
  double meshed = 0;          // summed over the solids; NaN when a face could not be meshed
  int unmeshed_faces = 0;     // faces without a triangulation after meshing
  double mesh_seconds = 0;    // how long the meshing took (wall clock), to report, never to judge by
  std::vector<FaceReading> face_readings;  // per face of every solid, in TopExp order
  // Per distinct edge with a curve: how far apart its bends lie for the default integral, which
  // takes one Gauss rule of at most 61 points over an edge's whole parameter range. The most the
  // curve's velocity changes, in all, between two neighbouring points of the 61-point rule over
  // the edge's range (its ends counted), as a share of its mean speed there (its length over its
  // range): for a curve run at an even pace, the angle its tangent turns between them.
  std::vector<double> edge_bends;
  std::string failure;
};
VolumeReadings volume_readings(std::string_view text);

// A face as written on a B-spline surface closed in one direction (its first and last rows of
// poles the same), read by Open CASCADE's translation of the STEP geometry alone, before any
// repair: its loops that go round that direction, and how far their vertices lie from lines of
// the surface across it. A reader adds its own seam along such a line through a vertex; a loop
// with no vertex on it is cut there. A vertex's distance from a line is taken along the closed
// direction: from the vertex's foot on the surface to the line's point of the same other
// parameter. Distances are in the file's length unit.
struct ClosedFaceSeam {
  int round_loops = 0;
  // The largest distance of a round loop's nearest vertex from the surface's own seam (the line
  // at the start of the closed parameter), mm.
  double seam_miss = 0;
  // The least, over the lines through a vertex of the first round loop, of the largest distance
  // of another round loop's nearest vertex from the line, mm: 0 when a line through a vertex of
  // each exists.
  double line_miss = 0;
};
std::vector<ClosedFaceSeam> closed_face_seams(std::string_view text);

}  // namespace occt_step
