// Builds the node graphs of decoded geometry and topology for tests: each call adds the nodes of
// one item with fresh indices and returns the index of its main node.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transmit_writer.hpp"

namespace tessora::xt::testing {

// Base-schema type codes.
namespace code {
inline constexpr std::uint16_t kBody = 12, kShell = 13, kFace = 14, kLoop = 15, kEdge = 16, kHalfedge = 17,
                               kVertex = 18, kRegion = 19, kPoint = 29, kLine = 30, kCircle = 31, kEllipse = 32,
                               kTrimmedCurve = 133, kBsplineVertices = 45, kPlane = 50, kCylinder = 51, kCone = 52,
                               kSphere = 53, kTorus = 54, kOffsetSurf = 60, kSweptSurf = 67, kSpunSurf = 68,
                               kAttDefId = 79, kAttribDef = 80, kAttribute = 81, kIntValues = 82,
                               kRealValues = 83, kCharValues = 84, kPeSurf = 120, kBSurface = 124, kNurbsSurf = 126,
                               kKnotMult = 127, kKnotSet = 128, kBCurve = 134, kNurbsCurve = 136, kSpCurve = 137;
inline constexpr std::uint16_t kIntersection = 38, kChart = 40, kLimit = 41;
}  // namespace code

// The B-spline data of a curve or one direction of a surface, as the file stores it.
struct BsplineData {
  std::int64_t degree = 1;
  std::vector<double> vertices;  // vertex after vertex, `dimension` values each
  std::int64_t dimension = 3;
  bool rational = false;
  std::vector<double> knots;  // distinct values
  std::vector<std::int64_t> multiplicities;
  std::optional<std::int64_t> vertex_count;  // "n_vertices"; default: vertices / dimension
  std::optional<std::int64_t> knot_count;    // "n_knots"; default: the number of distinct knots
};

class NodeBuilder {
 public:
  explicit NodeBuilder(std::uint32_t first_index = 1) : next_(first_index) {}

  std::uint32_t add(std::uint16_t type, Fields fields);
  // A node at a chosen index (fixtures that need gaps or forward references).
  std::uint32_t add_at(std::uint32_t index, std::uint16_t type, Fields fields);

  // Sets (or adds) a field of a node already added, for links that point forward.
  void set(std::uint32_t index, const std::string& field, FieldValue value);

  std::uint32_t knot_set(const std::vector<double>& knots);
  std::uint32_t knot_mult(const std::vector<std::int64_t>& multiplicities);
  std::uint32_t vertices(const std::vector<double>& values);
  // NURBS_CURVE with its vertex, knot and multiplicity nodes.
  std::uint32_t nurbs_curve(const BsplineData& data, Fields extra = {});
  // B_CURVE over a NURBS_CURVE.
  std::uint32_t b_curve(const BsplineData& data);
  // NURBS_SURF with its nodes: `u` and `v` give degrees, knots and multiplicities; the vertices,
  // dimension and rational flag come from `u`; the net is nu by nv.
  std::uint32_t nurbs_surface(const BsplineData& u, const BsplineData& v, std::int64_t nu, std::int64_t nv,
                              Fields extra = {});
  std::uint32_t b_surface(const BsplineData& u, const BsplineData& v, std::int64_t nu, std::int64_t nv);

  // ATTRIB_DEF over an ATT_DEF_ID that holds the identifier.
  std::uint32_t attribute_definition(const std::string& identifier);
  // ATTRIBUTE of a definition whose first values node is `values` (0 for none), linked to `next`.
  std::uint32_t attribute(std::uint32_t definition, std::uint32_t values, std::uint32_t next = 0);
  // REAL_VALUES, INT_VALUES and CHAR_VALUES nodes.
  std::uint32_t real_values(const std::vector<double>& values);
  std::uint32_t int_values(const std::vector<std::int64_t>& values);
  std::uint32_t char_values(const std::string& values);

  // A spec of the given form holding the nodes.
  TransmitSpec spec(Form form = Form::Neutral) const;
  const std::vector<NodeSpec>& nodes() const { return nodes_; }

 private:
  std::vector<NodeSpec> nodes_;
  std::uint32_t next_;
};

// One body with a little of every kind the reader decodes: a region, a shell and faces on a plane,
// a cylinder, a cone, a sphere, a torus, an offset, a spun, a swept and a B-spline surface; edges
// on a line, a circle, an ellipse, a B-curve and a trimmed curve; vertices with points and
// tolerances; colour and name attributes. For fuzz seeds and tests that want a varied file.
NodeBuilder every_kind_of_node();

}  // namespace tessora::xt::testing
