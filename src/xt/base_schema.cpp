// The base schema 13006: every node class of the transmit format with its type code, its name and
// its fields in file order. Files of schema 13006 use it unchanged; embedded schema edits and the
// stored layouts of older schemas are edits of it.
#include "xt/base_schema.hpp"

#include <algorithm>
#include <array>

namespace tessora::xt {
namespace {

// Element counts: 0 a scalar, 1 a variable-length field, n a fixed array of n.

constexpr BaseField kAssembly[] = {
    {"highest_node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"attribute_chains", 'p', 0},
    {"list", 'p', 0}, {"surface", 'p', 0}, {"curve", 'p', 0}, {"point", 'p', 0}, {"key", 'p', 0},
    {"res_size", 'f', 0}, {"res_linear", 'f', 0}, {"ref_instance", 'p', 0}, {"next", 'p', 0},
    {"previous", 'p', 0}, {"state", 'u', 0}, {"owner", 'p', 0}, {"type", 'u', 0}, {"sub_instance", 'p', 0},
};
// The links put an instance in two doubly linked chains, "_in_part" and "_of_part". The names
// differ by one small word, so a mix-up still finds a pointer, but of the wrong chain.
constexpr BaseField kInstance[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"type", 'u', 0}, {"part", 'p', 0},
    {"transform", 'p', 0}, {"assembly", 'p', 0}, {"next_in_part", 'p', 0}, {"prev_in_part", 'p', 0},
    {"next_of_part", 'p', 0}, {"prev_of_part", 'p', 0},
};
// "highest_node_id" stands where faces and edges have "node_id", so a body has no field of that
// name. "attributes_features" is the start of the chain that body_colour and body_name search.
constexpr BaseField kBody[] = {
    {"highest_node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"attribute_chains", 'p', 0},
    {"surface", 'p', 0}, {"curve", 'p', 0}, {"point", 'p', 0}, {"key", 'p', 0}, {"res_size", 'f', 0},
    {"res_linear", 'f', 0}, {"ref_instance", 'p', 0}, {"next", 'p', 0}, {"previous", 'p', 0},
    {"state", 'u', 0}, {"base_owner", 'p', 0}, {"body_type", 'u', 0}, {"nom_geom_state", 'u', 0},
    {"shell", 'p', 0}, {"boundary_surface", 'p', 0}, {"boundary_curve", 'p', 0}, {"boundary_point", 'p', 0},
    {"region", 'p', 0}, {"edge", 'p', 0}, {"vertex", 'p', 0},
};
// Two face chains start here, "face" and "front_face", and a walk over only one of them can miss
// faces. Shells themselves are linked forwards only, with no "previous".
constexpr BaseField kShell[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"body", 'p', 0}, {"next", 'p', 0},
    {"face", 'p', 0}, {"edge", 'p', 0}, {"vertex", 'p', 0}, {"region", 'p', 0}, {"front_face", 'p', 0},
};
// A face has three pairs of links: plain, on its surface, and front. It also names two shells,
// "shell" and "front_shell", so a face can be reached from either one. Its "node_id" is what
// face_colours reports as the face's id.
constexpr BaseField kFace[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"tolerance", 'f', 0}, {"next", 'p', 0},
    {"previous", 'p', 0}, {"loop", 'p', 0}, {"shell", 'p', 0}, {"surface", 'p', 0}, {"sense", 'c', 0},
    {"next_on_surface", 'p', 0}, {"previous_on_surface", 'p', 0}, {"next_front", 'p', 0},
    {"previous_front", 'p', 0}, {"front_shell", 'p', 0},
};
// Like a shell, a loop has "next" but no "previous". "halfedge" gives one way into the ring, which
// goes on through the halfedge's "forward".
constexpr BaseField kLoop[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"halfedge", 'p', 0}, {"face", 'p', 0},
    {"next", 'p', 0},
};
// "previous" comes before "next" here, the reverse of FACE. The order is that of the file, so
// lining it up with the other tables would exchange the two links. model_tolerance reads this
// "tolerance" and the one of VERTEX, but not that of FACE.
constexpr BaseField kEdge[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"tolerance", 'f', 0}, {"halfedge", 'p', 0},
    {"previous", 'p', 0}, {"next", 'p', 0}, {"curve", 'p', 0}, {"next_on_curve", 'p', 0},
    {"previous_on_curve", 'p', 0}, {"owner", 'p', 0},
};
// Without a "node_id" the first field is "attributes_features", so positions are one lower than a
// reader used to the other topology classes expects. The halfedge has a "curve" of its own besides
// the one of its edge.
constexpr BaseField kHalfedge[] = {
    {"attributes_features", 'p', 0}, {"loop", 'p', 0}, {"forward", 'p', 0}, {"backward", 'p', 0},
    {"vertex", 'p', 0}, {"other", 'p', 0}, {"edge", 'p', 0}, {"curve", 'p', 0}, {"next_at_vx", 'p', 0},
    {"sense", 'c', 0},
};
// "tolerance" stands near the end, while FACE and EDGE have it third. Access by name, as in
// model_tolerance, is not affected by that; access by position is.
constexpr BaseField kVertex[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"halfedge", 'p', 0}, {"previous", 'p', 0},
    {"next", 'p', 0}, {"point", 'p', 0}, {"tolerance", 'f', 0}, {"owner", 'p', 0},
};
// "type" is a 'c' here but a 'u' in INSTANCE and FEATURE, so one name does not promise one type
// across classes.
constexpr BaseField kRegion[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"body", 'p', 0}, {"next", 'p', 0},
    {"previous", 'p', 0}, {"shell", 'p', 0}, {"type", 'c', 0},
};
// "pvec" has count 0 although it holds coordinates: a 'v' is one element, and the count says
// nothing about its components.
constexpr BaseField kPoint[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"owner", 'p', 0}, {"next", 'p', 0},
    {"previous", 'p', 0}, {"pvec", 'v', 0},
};
// The curve and surface classes with a "geometric_owner" open with the same seven fields,
// "node_id" to "sense". The shape's own data therefore starts at index 7, here with "pvec".
constexpr BaseField kLine[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"owner", 'p', 0}, {"next", 'p', 0},
    {"previous", 'p', 0}, {"geometric_owner", 'p', 0}, {"sense", 'c', 0}, {"pvec", 'v', 0},
    {"direction", 'v', 0},
};
// Only two directions are stored; the third axis of the frame is the cross product of "normal" and
// "x_axis".
constexpr BaseField kCircle[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"owner", 'p', 0}, {"next", 'p', 0},
    {"previous", 'p', 0}, {"geometric_owner", 'p', 0}, {"sense", 'c', 0}, {"centre", 'v', 0},
    {"normal", 'v', 0}, {"x_axis", 'v', 0}, {"radius", 'f', 0},
};
// This is the circle's layout with two radii in place of one, the major first.
constexpr BaseField kEllipse[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"owner", 'p', 0}, {"next", 'p', 0},
    {"previous", 'p', 0}, {"geometric_owner", 'p', 0}, {"sense", 'c', 0}, {"centre", 'v', 0},
    {"normal", 'v', 0}, {"x_axis", 'v', 0}, {"major_radius", 'f', 0}, {"minor_radius", 'f', 0},
};
// Count 2 puts both surface pointers under one name, as elements 0 and 1. "start" and "end" are
// pointers to nodes here, whereas SPUN_SURF uses the same names for vectors.
constexpr BaseField kIntersection[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"owner", 'p', 0}, {"next", 'p', 0},
    {"previous", 'p', 0}, {"geometric_owner", 'p', 0}, {"sense", 'c', 0}, {"surface", 'p', 2},
    {"chart", 'p', 0}, {"start", 'p', 0}, {"end", 'p', 0},
};
// Six fields come before "hvec", but they hold seven elements, since "parameter_error" is a pair.
// In these tables a class has at most one variable-length field and it stands last, so the
// positions of all the others are fixed.
constexpr BaseField kChart[] = {
    {"base_parameter", 'f', 0}, {"base_scale", 'f', 0}, {"chart_count", 'd', 0}, {"chordal_error", 'f', 0},
    {"angular_error", 'f', 0}, {"parameter_error", 'f', 2}, {"hvec", 'h', 1},
};
constexpr BaseField kLimit[] = {
    {"type", 'c', 0}, {"hvec", 'h', 1},
};
// The reals are flat and not grouped by vertex. The NURBS node pointing here has the counts and
// "vertex_dim" to split them: 4 by 3 vertices of dimension 4 take 48 values.
constexpr BaseField kBsplineVertices[] = {
    {"vertices", 'f', 1},
};
constexpr BaseField kPlane[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"owner", 'p', 0}, {"next", 'p', 0},
    {"previous", 'p', 0}, {"geometric_owner", 'p', 0}, {"sense", 'c', 0}, {"pvec", 'v', 0},
    {"normal", 'v', 0}, {"x_axis", 'v', 0},
};
// "x_axis" comes after "radius" here but before it in CIRCLE, so the two cannot share a table.
constexpr BaseField kCylinder[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"owner", 'p', 0}, {"next", 'p', 0},
    {"previous", 'p', 0}, {"geometric_owner", 'p', 0}, {"sense", 'c', 0}, {"pvec", 'v', 0}, {"axis", 'v', 0},
    {"radius", 'f', 0}, {"x_axis", 'v', 0},
};
// The half angle is kept as its sine and cosine, not as an angle. At 30 degrees they are 0.5 and
// about 0.866, and their quotient 0.577 is the change of the radius per unit of length along the
// axis.
constexpr BaseField kCone[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"owner", 'p', 0}, {"next", 'p', 0},
    {"previous", 'p', 0}, {"geometric_owner", 'p', 0}, {"sense", 'c', 0}, {"pvec", 'v', 0}, {"axis", 'v', 0},
    {"radius", 'f', 0}, {"sin_half_angle", 'f', 0}, {"cos_half_angle", 'f', 0}, {"x_axis", 'v', 0},
};
// The directions do not alter the sphere's points; they fix where its parameters start. "radius"
// comes before both of them.
constexpr BaseField kSphere[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"owner", 'p', 0}, {"next", 'p', 0},
    {"previous", 'p', 0}, {"geometric_owner", 'p', 0}, {"sense", 'c', 0}, {"centre", 'v', 0},
    {"radius", 'f', 0}, {"axis", 'v', 0}, {"x_axis", 'v', 0},
};
// The main direction is called "axis" here and "normal" in CIRCLE and ELLIPSE. The radii have the
// ellipse's names but come before "x_axis", not after it.
constexpr BaseField kTorus[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"owner", 'p', 0}, {"next", 'p', 0},
    {"previous", 'p', 0}, {"geometric_owner", 'p', 0}, {"sense", 'c', 0}, {"centre", 'v', 0},
    {"axis", 'v', 0}, {"major_radius", 'f', 0}, {"minor_radius", 'f', 0}, {"x_axis", 'v', 0},
};
// Four of the fields are pairs, so the 15 fields hold 19 elements. An index into the fields is
// thus no index into the elements from "spine" on.
constexpr BaseField kBlendedEdge[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"owner", 'p', 0}, {"next", 'p', 0},
    {"previous", 'p', 0}, {"geometric_owner", 'p', 0}, {"sense", 'c', 0}, {"blend_type", 'c', 0},
    {"surface", 'p', 2}, {"spine", 'p', 0}, {"range", 'f', 2}, {"thumb_weight", 'f', 2}, {"boundary", 'p', 2},
    {"start", 'p', 0}, {"end", 'p', 0},
};
// "boundary" is a single 'n' value here, but a pair of pointers in BLENDED_EDGE.
constexpr BaseField kBlendBound[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"owner", 'p', 0}, {"next", 'p', 0},
    {"previous", 'p', 0}, {"geometric_owner", 'p', 0}, {"sense", 'c', 0}, {"boundary", 'n', 0},
    {"blend", 'p', 0},
};
// The shape has no point or axis of its own: it comes from the one "surface" pointed to, moved by
// "offset". INTERSECTION and BLENDED_EDGE have two pointers under that same name.
constexpr BaseField kOffsetSurf[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"owner", 'p', 0}, {"next", 'p', 0},
    {"previous", 'p', 0}, {"geometric_owner", 'p', 0}, {"sense", 'c', 0}, {"check", 'c', 0},
    {"true_offset", 'l', 0}, {"surface", 'p', 0}, {"offset", 'f', 0}, {"scale", 'f', 0},
};
constexpr BaseField kSweptSurf[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"owner", 'p', 0}, {"next", 'p', 0},
    {"previous", 'p', 0}, {"geometric_owner", 'p', 0}, {"sense", 'c', 0}, {"section", 'p', 0},
    {"sweep", 'v', 0}, {"scale", 'f', 0},
};
// The ends of the profile are given twice, as the points "start" and "end" and as the parameters
// "start_param" and "end_param". "base" and "axis" together place the line it turns about.
constexpr BaseField kSpunSurf[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"owner", 'p', 0}, {"next", 'p', 0},
    {"previous", 'p', 0}, {"geometric_owner", 'p', 0}, {"sense", 'c', 0}, {"profile", 'p', 0},
    {"base", 'v', 0}, {"axis", 'v', 0}, {"start", 'v', 0}, {"end", 'v', 0}, {"start_param", 'f', 0},
    {"end_param", 'f', 0}, {"x_axis", 'v', 0}, {"scale", 'f', 0},
};
// "base_del1" and "base_del2" alone have the type letter 'X'. They must keep their places, because
// the later fields are found by their order. The entries are not here but in the blocks that start
// at "list_block".
constexpr BaseField kList[] = {
    {"node_id", 'd', 0}, {"owner", 'p', 0}, {"next", 'p', 0}, {"previous", 'p', 0}, {"base_del1", 'X', 0},
    {"list_length", 'd', 0}, {"block_length", 'd', 0}, {"base_del2", 'X', 0}, {"list_block", 'p', 0},
};
// A list goes on from block to block through "next_block", so its entries can be spread over
// several nodes, each with its own "n_entries".
constexpr BaseField kPointerLisBlock[] = {
    {"n_entries", 'd', 0}, {"next_block", 'p', 0}, {"entries", 'p', 1},
};
// attribute_entry ends its search here: "definition" of the ATTRIBUTE, "identifier" of the
// ATTRIB_DEF, then this "string". Renaming any of these fields would leave its identifiers empty.
constexpr BaseField kAttDefId[] = {
    {"string", 'c', 1},
};
// "identifier" points to the text and does not hold it. "fields" is a list of 'u' values, while
// ATTRIBUTE has pointers under that name. The two fixed arrays put 26 elements before it: 4
// scalars, 8 and 14.
constexpr BaseField kAttribDef[] = {
    {"next", 'p', 0}, {"identifier", 'p', 0}, {"type_id", 'd', 0}, {"actions", 'u', 8},
    {"field_names", 'p', 0}, {"legal_owners", 'l', 14}, {"fields", 'u', 1},
};
// There are two chains: "next" leads along the attributes of one owner and is the one
// node_attributes follows, "next_of_type" is a separate one. The values hang off "fields", whose
// first pointer is the one attribute_entry uses.
constexpr BaseField kAttribute[] = {
    {"node_id", 'd', 0}, {"definition", 'p', 0}, {"owner", 'p', 0}, {"next", 'p', 0}, {"previous", 'p', 0},
    {"next_of_type", 'p', 0}, {"previous_of_type", 'p', 0}, {"fields", 'p', 1},
};
// The value classes share the field name "values" and differ in the type letter, so a reader has
// to pick the accessor that fits the class it expects.
constexpr BaseField kIntValues[] = {
    {"values", 'd', 1},
};
// attribute_colour takes red, green and blue from the first three of these.
constexpr BaseField kRealValues[] = {
    {"values", 'f', 1},
};
constexpr BaseField kCharValues[] = {
    {"values", 'c', 1},
};
// The point, vector, axis and direction classes have the same layout, so only the type code tells
// which kind of value a node holds.
constexpr BaseField kPointValues[] = {
    {"values", 'v', 1},
};
constexpr BaseField kVectorValues[] = {
    {"values", 'v', 1},
};
constexpr BaseField kAxisValues[] = {
    {"values", 'v', 1},
};
constexpr BaseField kTagValues[] = {
    {"values", 't', 1},
};
constexpr BaseField kDirectionValues[] = {
    {"values", 'v', 1},
};
// A feature has a "next" as an ATTRIBUTE does, which lets a walk along the chain go on past it.
// Its members start at "first_member".
constexpr BaseField kFeature[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"owner", 'p', 0}, {"next", 'p', 0},
    {"previous", 'p', 0}, {"type", 'u', 0}, {"first_member", 'p', 0},
};
// Two chains run through a member: "next_member" continues the one from the feature's
// "first_member", while "next" is another. The id field is "dummy_node_id", so a lookup of
// "node_id" does not match.
constexpr BaseField kMemberOfFeature[] = {
    {"dummy_node_id", 'd', 0}, {"owning_feature", 'p', 0}, {"owner", 'p', 0}, {"next", 'p', 0},
    {"previous", 'p', 0}, {"next_member", 'p', 0}, {"previous_member", 'p', 0},
};
// One element is one 16-bit unit, not one character: a character beyond U+FFFF takes two, which
// utf16_units has to pass on in order.
constexpr BaseField kUnicodeValues[] = {
    {"values", 'w', 1},
};
constexpr BaseField kFieldNames[] = {
    {"names", 'p', 1},
};
// Rotation and translation are apart here, while a PlacementMatrix weaves them together, with the
// translation at indices 3, 7 and 11. "scale" is separate as well, and StepWriter's
// place_component accepts only a rotation of determinant 1.
constexpr BaseField kTransform[] = {
    {"node_id", 'd', 0}, {"owner", 'p', 0}, {"next", 'p', 0}, {"previous", 'p', 0},
    {"rotation_matrix", 'f', 9}, {"translation_vector", 'v', 0}, {"scale", 'f', 0}, {"flag", 'd', 0},
    {"perspective_vector", 'v', 0},
};
constexpr BaseField kWorld[] = {
    {"assembly", 'p', 0}, {"attribute", 'p', 0}, {"body", 'p', 0}, {"transform", 'p', 0}, {"surface", 'p', 0},
    {"curve", 'p', 0}, {"point", 'p', 0}, {"alive", 'l', 0}, {"attrib_def", 'p', 0}, {"highest_id", 'd', 0},
    {"current_id", 'd', 0},
};
constexpr BaseField kPeSurf[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"owner", 'p', 0}, {"next", 'p', 0},
    {"previous", 'p', 0}, {"geometric_owner", 'p', 0}, {"sense", 'c', 0}, {"type", 'c', 0}, {"data", 'p', 0},
    {"tf", 'p', 0}, {"internal_geom", 'p', 1},
};
// This class and EXT_PE_DATA differ only in the first field, a number here and a pointer there.
constexpr BaseField kIntPeData[] = {
    {"geom_type", 'd', 0}, {"real_array", 'p', 0}, {"int_array", 'p', 0},
};
constexpr BaseField kExtPeData[] = {
    {"key", 'p', 0}, {"real_array", 'p', 0}, {"int_array", 'p', 0},
};
constexpr BaseField kBSurface[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"owner", 'p', 0}, {"next", 'p', 0},
    {"previous", 'p', 0}, {"geometric_owner", 'p', 0}, {"sense", 'c', 0}, {"nurbs", 'p', 0}, {"data", 'p', 0},
};
// Each form has a type letter and a pointer, listed in the same order: analytic, swept, spun,
// blend. A new form would need both, at matching places.
constexpr BaseField kSurfaceData[] = {
    {"original_uint", 'i', 0}, {"original_vint", 'i', 0}, {"extended_uint", 'i', 0},
    {"extended_vint", 'i', 0}, {"self_int", 'u', 0}, {"original_u_start", 'c', 0}, {"original_u_end", 'c', 0},
    {"original_v_start", 'c', 0}, {"original_v_end", 'c', 0}, {"extended_u_start", 'c', 0},
    {"extended_u_end", 'c', 0}, {"extended_v_start", 'c', 0}, {"extended_v_end", 'c', 0},
    {"analytic_form_type", 'c', 0}, {"swept_form_type", 'c', 0}, {"spun_form_type", 'c', 0},
    {"blend_form_type", 'c', 0}, {"analytic_form", 'p', 0}, {"swept_form", 'p', 0}, {"spun_form", 'p', 0},
    {"blend_form", 'p', 0},
};
// Most properties come as a u and v pair, u first. The curve version is no halved copy of this:
// there "degree" comes first and "periodic" only after "knot_type".
constexpr BaseField kNurbsSurf[] = {
    {"u_periodic", 'l', 0}, {"v_periodic", 'l', 0}, {"u_degree", 'n', 0}, {"v_degree", 'n', 0},
    {"n_u_vertices", 'd', 0}, {"n_v_vertices", 'd', 0}, {"u_knot_type", 'u', 0}, {"v_knot_type", 'u', 0},
    {"n_u_knots", 'd', 0}, {"n_v_knots", 'd', 0}, {"rational", 'l', 0}, {"u_closed", 'l', 0},
    {"v_closed", 'l', 0}, {"surface_form", 'u', 0}, {"vertex_dim", 'n', 0}, {"bspline_vertices", 'p', 0},
    {"u_knot_mult", 'p', 0}, {"v_knot_mult", 'p', 0}, {"u_knots", 'p', 0}, {"v_knots", 'p', 0},
};
// Multiplicities and knot values are in separate nodes and belong together by index. A clamped
// cubic curve with 4 vertices has the knots 0 and 1 with multiplicities 4 and 4, eight in all,
// which is vertices plus degree plus one.
constexpr BaseField kKnotMult[] = {
    {"mult", 'n', 1},
};
constexpr BaseField kKnotSet[] = {
    {"knots", 'f', 1},
};
constexpr BaseField kPeCurve[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"owner", 'p', 0}, {"next", 'p', 0},
    {"previous", 'p', 0}, {"geometric_owner", 'p', 0}, {"sense", 'c', 0}, {"type", 'c', 0}, {"data", 'p', 0},
    {"tf", 'p', 0}, {"internal_geom", 'p', 1},
};
// Each end is stored as a point and as a parameter on "basis_curve"; whoever changes one has to
// change the other with it.
constexpr BaseField kTrimmedCurve[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"owner", 'p', 0}, {"next", 'p', 0},
    {"previous", 'p', 0}, {"geometric_owner", 'p', 0}, {"sense", 'c', 0}, {"basis_curve", 'p', 0},
    {"point_1", 'v', 0}, {"point_2", 'v', 0}, {"parm_1", 'f', 0}, {"parm_2", 'f', 0},
};
constexpr BaseField kBCurve[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"owner", 'p', 0}, {"next", 'p', 0},
    {"previous", 'p', 0}, {"geometric_owner", 'p', 0}, {"sense", 'c', 0}, {"nurbs", 'p', 0}, {"data", 'p', 0},
};
constexpr BaseField kCurveData[] = {
    {"self_int", 'u', 0}, {"analytic_form", 'p', 0},
};
constexpr BaseField kNurbsCurve[] = {
    {"degree", 'n', 0}, {"n_vertices", 'd', 0}, {"vertex_dim", 'n', 0}, {"n_knots", 'd', 0},
    {"knot_type", 'u', 0}, {"periodic", 'l', 0}, {"closed", 'l', 0}, {"rational", 'l', 0},
    {"curve_form", 'u', 0}, {"bspline_vertices", 'p', 0}, {"knot_mult", 'p', 0}, {"knots", 'p', 0},
};
// "tolerance_to_original" is a name of its own, and model_tolerance does not look at this class,
// so the value has no part in the file's tolerance.
constexpr BaseField kSpCurve[] = {
    {"node_id", 'd', 0}, {"attributes_features", 'p', 0}, {"owner", 'p', 0}, {"next", 'p', 0},
    {"previous", 'p', 0}, {"geometric_owner", 'p', 0}, {"sense", 'c', 0}, {"surface", 'p', 0},
    {"b_curve", 'p', 0}, {"original", 'p', 0}, {"tolerance_to_original", 'f', 0},
};
constexpr BaseField kGeometricOwner[] = {
    {"owner", 'p', 0}, {"next", 'p', 0}, {"previous", 'p', 0}, {"shared_geometry", 'p', 0},
};
// The plane form of a B-surface, where its surface data gives the form 'P': a point on the plane
// and its unit normal. Like the other forms it has no node id, attributes or owner.
constexpr BaseField kPlaneSuForm[] = {{"pvec", 'v', 0}, {"normal", 'v', 0}};
// The layout is close to HELIX_CU_FORM but not equal: this one has "gap" and lacks "point", which
// shifts "hand" and all that follows.
constexpr BaseField kHelixSuForm[] = {
    {"axis_pt", 'v', 0}, {"axis_dir", 'v', 0}, {"hand", 'c', 0}, {"turns", 'i', 0}, {"pitch", 'f', 0},
    {"gap", 'f', 0}, {"tol", 'f', 0},
};
// "n_entries" and "entries" are named as in POINTER_LIS_BLOCK, but four fields stand between them,
// so "entries" is at index 5 and not 2.
constexpr BaseField kPartXmtBlock[] = {
    {"n_entries", 'd', 0}, {"index_map_offset", 'd', 0}, {"index_map", 'p', 0},
    {"schema_embedding_map", 'p', 0}, {"mesh_offset_data", 'p', 0}, {"entries", 'p', 1},
};
constexpr BaseField kHelixCuForm[] = {
    {"axis_pt", 'v', 0}, {"axis_dir", 'v', 0}, {"point", 'v', 0}, {"hand", 'c', 0}, {"turns", 'i', 0},
    {"pitch", 'f', 0}, {"tol", 'f', 0},
};
// "pvec" is a pointer to another node here; in the other classes it is the vector itself.
constexpr BaseField kPolylineData[] = {
    {"n_pvecs", 'd', 0}, {"base_parm", 'f', 0}, {"pvec", 'p', 0},
};

// The entries must rise strictly by code, because base_schema_class searches by halving and
// nothing checks the order. A class with code 55 would go between TORUS and BLENDED_EDGE; at the
// end it could make lookups fail. The array takes its size from the entries, so there is no count
// to adjust.
constexpr std::array kClasses = {
    BaseClass{10, "ASSEMBLY", kAssembly},
    BaseClass{11, "INSTANCE", kInstance},
    BaseClass{12, "BODY", kBody},
    BaseClass{13, "SHELL", kShell},
    BaseClass{14, "FACE", kFace},
    BaseClass{15, "LOOP", kLoop},
    BaseClass{16, "EDGE", kEdge},
    BaseClass{17, "HALFEDGE", kHalfedge},
    BaseClass{18, "VERTEX", kVertex},
    BaseClass{19, "REGION", kRegion},
    BaseClass{29, "POINT", kPoint},
    BaseClass{30, "LINE", kLine},
    BaseClass{31, "CIRCLE", kCircle},
    BaseClass{32, "ELLIPSE", kEllipse},
    BaseClass{38, "INTERSECTION", kIntersection},
    BaseClass{40, "CHART", kChart},
    BaseClass{41, "LIMIT", kLimit},
    BaseClass{45, "BSPLINE_VERTICES", kBsplineVertices},
    BaseClass{50, "PLANE", kPlane},
    BaseClass{51, "CYLINDER", kCylinder},
    BaseClass{52, "CONE", kCone},
    BaseClass{53, "SPHERE", kSphere},
    BaseClass{54, "TORUS", kTorus},
    BaseClass{56, "BLENDED_EDGE", kBlendedEdge},
    BaseClass{59, "BLEND_BOUND", kBlendBound},
    BaseClass{60, "OFFSET_SURF", kOffsetSurf},
    BaseClass{67, "SWEPT_SURF", kSweptSurf},
    BaseClass{68, "SPUN_SURF", kSpunSurf},
    BaseClass{70, "LIST", kList},
    BaseClass{74, "POINTER_LIS_BLOCK", kPointerLisBlock},
    BaseClass{79, "ATT_DEF_ID", kAttDefId},
    BaseClass{80, "ATTRIB_DEF", kAttribDef},
    BaseClass{81, "ATTRIBUTE", kAttribute},
    BaseClass{82, "INT_VALUES", kIntValues},
    BaseClass{83, "REAL_VALUES", kRealValues},
    BaseClass{84, "CHAR_VALUES", kCharValues},
    BaseClass{85, "POINT_VALUES", kPointValues},
    BaseClass{86, "VECTOR_VALUES", kVectorValues},
    BaseClass{87, "AXIS_VALUES", kAxisValues},
    BaseClass{88, "TAG_VALUES", kTagValues},
    BaseClass{89, "DIRECTION_VALUES", kDirectionValues},
    BaseClass{90, "FEATURE", kFeature},
    BaseClass{91, "MEMBER_OF_FEATURE", kMemberOfFeature},
    BaseClass{98, "UNICODE_VALUES", kUnicodeValues},
    BaseClass{99, "FIELD_NAMES", kFieldNames},
    BaseClass{100, "TRANSFORM", kTransform},
    BaseClass{101, "WORLD", kWorld},
    BaseClass{120, "PE_SURF", kPeSurf},
    BaseClass{121, "INT_PE_DATA", kIntPeData},
    BaseClass{122, "EXT_PE_DATA", kExtPeData},
    BaseClass{124, "B_SURFACE", kBSurface},
    BaseClass{125, "SURFACE_DATA", kSurfaceData},
    BaseClass{126, "NURBS_SURF", kNurbsSurf},
    BaseClass{127, "KNOT_MULT", kKnotMult},
    BaseClass{128, "KNOT_SET", kKnotSet},
    BaseClass{130, "PE_CURVE", kPeCurve},
    BaseClass{133, "TRIMMED_CURVE", kTrimmedCurve},
    BaseClass{134, "B_CURVE", kBCurve},
    BaseClass{135, "CURVE_DATA", kCurveData},
    BaseClass{136, "NURBS_CURVE", kNurbsCurve},
    BaseClass{137, "SP_CURVE", kSpCurve},
    BaseClass{141, "GEOMETRIC_OWNER", kGeometricOwner},
    BaseClass{150, "PLANE_SU_FORM", kPlaneSuForm},
    BaseClass{163, "HELIX_SU_FORM", kHelixSuForm},
    BaseClass{176, "PART_XMT_BLOCK", kPartXmtBlock},
    BaseClass{184, "HELIX_CU_FORM", kHelixCuForm},
    BaseClass{185, "POLYLINE_DATA", kPolylineData},
};

}  // namespace

// Finds a class by its type code, or gives null for a code the base schema lacks. The result
// points into a constant table, so it stays valid for the whole run and is not to be freed.
const BaseClass* base_schema_class(std::int64_t code) {
  const auto it = std::lower_bound(kClasses.begin(), kClasses.end(), code,
                                   [](const BaseClass& c, std::int64_t wanted) { return c.code < wanted; });
  // The search yields the first class whose code is not smaller, which need not be the wanted one:
  // 20 lands on POINT with 29. A code above 185 yields the end, which has to be tested before it
  // is dereferenced.
  if (it == kClasses.end() || it->code != code) return nullptr;
  return &*it;
}

// The view shares the table's storage and its order by rising code.
std::span<const BaseClass> base_schema_classes() { return kClasses; }

}  // namespace tessora::xt
