// The entity text of the body translator's writers, without topology: the writer's numbering,
// points and directions, list fragments, style chains and representations, curves, surfaces,
// spun profiles recognised as analytic surfaces, full-turn revolutions and analytic normals, and
// the parameter services.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "geometry/interpolate.hpp"
#include "shared_helpers.hpp"
#include "xt/body_writer.hpp"
#include "xt/curve_parameters.hpp"
#include "xt/curve_writer.hpp"
#include "xt/edge_bends.hpp"
#include "xt/revolution_surfaces.hpp"
#include "xt/shell_bounds.hpp"
#include "xt/step_soundness.hpp"
#include "xt/styles.hpp"
#include "xt/surface_writer.hpp"

namespace tessora::xt {
namespace {

using testing::kPi;
using testing::kWorld;

const TransmitFile& empty_file() {
  static const TransmitFile file;
  return file;
}

BodyWriter fresh(std::optional<Colour> colour = std::nullopt) { return BodyWriter(empty_file(), colour); }

// The lines of the writer's text.
std::vector<std::string> lines(const BodyWriter& w) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = w.entity_text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(w.entity_text.substr(start, end - start));
  }
  return out;
}

TEST(StepEntities, EmitNumbersLinesFromOne) {
  auto w = fresh();
  EXPECT_EQ(w.emit("A()"), 1u);
  for (int i = 2; i < 10; ++i) w.emit("B()");
  EXPECT_EQ(w.emit("C()"), 10u);
  EXPECT_EQ(w.entity_text.substr(0, 9), "#1=A();\n#");
  EXPECT_EQ(lines(w).back(), "#10=C();");
  EXPECT_EQ(w.next_number, 11u);
  EXPECT_FALSE(w.non_finite);
}

TEST(StepEntities, PointsDirectionsAndNonFinite) {
  auto w = fresh();
  EXPECT_EQ(write_cartesian_point(w, {0, -0.0, 1000}), 1u);
  EXPECT_EQ(write_direction(w, {0, 0, 2}), 2u);
  EXPECT_EQ(lines(w), (std::vector<std::string>{"#1=CARTESIAN_POINT('',(0.E0,-0.E0,1.E3));",
                                                "#2=DIRECTION('',(0.E0,0.E0,2.E0));"}));
  EXPECT_FALSE(w.non_finite);
  write_cartesian_point(w, {1e308 * 10, 0, 0});
  EXPECT_TRUE(w.non_finite) << "an infinite coordinate marks the body";
  auto n = fresh();
  write_direction(n, {NAN, 0, 0});
  EXPECT_TRUE(n.non_finite);
}

TEST(StepEntities, Fragments) {
  struct KnotCase {
    std::vector<double> knots;
    const char* multiplicities;
    const char* values;
  };
  const KnotCase knot_cases[] = {
      {{}, "", ""},
      {{0, 1}, "1,1", "0.E0,1.E0"},
      {{0, 0, 0, 0.5, 1, 1, 1}, "3,1,3", "0.E0,5.E-1,1.E0"},
      {{0, 1, 0}, "1,1,1", "0.E0,1.E0,0.E0"},
      {{0, 0, 0, 0, 1, 1, 1, 1}, "4,4", "0.E0,1.E0"},
      {{0, 1e-300, 1}, "1,1,1", "0.E0,1.E-300,1.E0"},
  };
  for (const auto& c : knot_cases) {
    const auto lists = step_knot_lists(c.knots);
    EXPECT_EQ(lists.multiplicities, c.multiplicities);
    EXPECT_EQ(lists.values, c.values);
  }
  const std::uint64_t refs[] = {3, 7};
  EXPECT_EQ(entity_ref_list(refs), "#3,#7");
  EXPECT_EQ(entity_ref_list({}), "");

  auto w = fresh();
  const Vec4 points[] = {{2, 4, 6, 2}, {1, 0, 0, 1}};
  EXPECT_EQ(control_point_refs(w, points), (std::vector<std::string>{"#1", "#2"}));
  EXPECT_EQ(lines(w)[0], "#1=CARTESIAN_POINT('',(1.E0,2.E0,3.E0));") << "the Euclidean point";
  EXPECT_EQ(weight_list(points), (std::vector<std::string>{"2.E0", "1.E0"}));

  EXPECT_TRUE(oriented_edge_refs(w, {}).empty());
  EXPECT_EQ(w.next_number, 3u) << "no oriented edge for an empty list";
  const OrientedEdge edges[] = {{9, true}, {9, false}};
  EXPECT_EQ(oriented_edge_refs(w, edges), (std::vector<std::string>{"#3", "#4"}));
  EXPECT_EQ(lines(w)[3], "#4=ORIENTED_EDGE('',*,*,#9,.F.);");

  const std::uint64_t shells[] = {20, 21, 22};
  EXPECT_EQ(void_shell_refs(w, shells, 0, 3, 1), (std::vector<std::string>{"#5", "#6"}));
  EXPECT_EQ(lines(w)[4], "#5=ORIENTED_CLOSED_SHELL('',*,#20,.F.);");
  EXPECT_EQ(lines(w)[5], "#6=ORIENTED_CLOSED_SHELL('',*,#22,.F.);");
  EXPECT_TRUE(void_shell_refs(w, shells, 1, 2, 1).empty());
}

TEST(StepEntities, StyleChainAndRepresentation) {
  auto w = fresh(Colour{0.1, 0.2, 0.3});
  for (int i = 1; i < 10; ++i) w.emit("X()");
  EXPECT_EQ(write_styled_item(w, 5, {1, 0.5, 0}), 17u);
  const auto text = lines(w);
  const std::vector<std::string> chain(text.begin() + 9, text.end());
  EXPECT_EQ(chain, (std::vector<std::string>{
                       "#10=COLOUR_RGB('',1.E0,5.E-1,0.E0);",
                       "#11=FILL_AREA_STYLE_COLOUR('',#10);",
                       "#12=FILL_AREA_STYLE('',(#11));",
                       "#13=SURFACE_STYLE_FILL_AREA(#12);",
                       "#14=SURFACE_SIDE_STYLE('',(#13));",
                       "#15=SURFACE_STYLE_USAGE(.BOTH.,#14);",
                       "#16=PRESENTATION_STYLE_ASSIGNMENT((#15));",
                       "#17=STYLED_ITEM('',(#16),#5);",
                   }));
  // With the writer's colour: one chain per item, then the representation.
  const std::uint64_t items[] = {3, 7};
  write_representation(w, "ADVANCED_BREP_SHAPE_REPRESENTATION", items);
  EXPECT_EQ(lines(w).back(), "#34=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#3,#7),$);");
  EXPECT_EQ(lines(w)[17], "#18=COLOUR_RGB('',1.E-1,2.E-1,3.E-1);");
  EXPECT_EQ(lines(w)[32], "#33=STYLED_ITEM('',(#32),#7);");
  auto plain = fresh();
  const std::uint64_t one[] = {5};
  write_representation(plain, "MANIFOLD_SURFACE_SHAPE_REPRESENTATION", one);
  EXPECT_EQ(lines(plain), (std::vector<std::string>{"#1=MANIFOLD_SURFACE_SHAPE_REPRESENTATION('',(#5),$);"}));
}

NurbsCurve nurbs_curve(std::size_t degree, std::vector<double> knots, std::vector<Vec4> points) {
  auto c = NurbsCurve::create(degree, std::move(knots), std::move(points));
  if (!c) throw std::runtime_error(c.error().message());
  return *c;
}

TEST(StepEntities, Curves) {
  auto w = fresh();
  EXPECT_EQ(write_curve(w, Curve{Curve::Line{{1, 2, 3}, {0, 0, 1}}}), 4u);
  EXPECT_EQ(write_curve(w, Curve{Curve::Circle{Frame{{0, 0, 5}, {0, 0, 1}, {1, 0, 0}}, 2.5}}), 9u);
  EXPECT_EQ(write_curve(w, Curve{Curve::Ellipse{kWorld, 20, 10}}), 14u);
  EXPECT_EQ(write_curve(w, Curve{nurbs_curve(3, {0, 0, 0, 0, 1, 1, 1, 1},
                                             {{0, 0, 0, 1}, {1, 0, 0, 1}, {2, 1, 0, 1}, {3, 1, 0, 1}})}),
            19u);
  EXPECT_EQ(lines(w), (std::vector<std::string>{
                          "#1=CARTESIAN_POINT('',(1.E0,2.E0,3.E0));",
                          "#2=DIRECTION('',(0.E0,0.E0,1.E0));",
                          "#3=VECTOR('',#2,1.);",
                          "#4=LINE('',#1,#3);",
                          "#5=CARTESIAN_POINT('',(0.E0,0.E0,5.E0));",
                          "#6=DIRECTION('',(0.E0,0.E0,1.E0));",
                          "#7=DIRECTION('',(1.E0,0.E0,0.E0));",
                          "#8=AXIS2_PLACEMENT_3D('',#5,#6,#7);",
                          "#9=CIRCLE('',#8,2.5E0);",
                          "#10=CARTESIAN_POINT('',(0.E0,0.E0,0.E0));",
                          "#11=DIRECTION('',(0.E0,0.E0,1.E0));",
                          "#12=DIRECTION('',(1.E0,0.E0,0.E0));",
                          "#13=AXIS2_PLACEMENT_3D('',#10,#11,#12);",
                          "#14=ELLIPSE('',#13,2.E1,1.E1);",
                          "#15=CARTESIAN_POINT('',(0.E0,0.E0,0.E0));",
                          "#16=CARTESIAN_POINT('',(1.E0,0.E0,0.E0));",
                          "#17=CARTESIAN_POINT('',(2.E0,1.E0,0.E0));",
                          "#18=CARTESIAN_POINT('',(3.E0,1.E0,0.E0));",
                          "#19=B_SPLINE_CURVE_WITH_KNOTS('',3,(#15,#16,#17,#18),.UNSPECIFIED.,.F.,.F.,(4,4),"
                          "(0.E0,1.E0),.UNSPECIFIED.);",
                      }));
  // One weight off 1 makes the whole curve rational; control points are Euclidean.
  auto r = fresh();
  write_curve(r, Curve{nurbs_curve(2, {0, 0, 0, 0.5, 1, 1, 1},
                                   {{0, 0, 0, 1}, {2.000002, 0, 0, 1.000001}, {2, 2, 0, 1}, {4, 2, 0, 1}})});
  EXPECT_EQ(lines(r)[1], "#2=CARTESIAN_POINT('',(2.E0,0.E0,0.E0));");
  EXPECT_EQ(lines(r).back(),
            "#5=(BOUNDED_CURVE()B_SPLINE_CURVE(2,(#1,#2,#3,#4),.UNSPECIFIED.,.F.,.F.)B_SPLINE_CURVE_WITH_KNOTS("
            "(3,1,3),(0.E0,5.E-1,1.E0),.UNSPECIFIED.)CURVE()GEOMETRIC_REPRESENTATION_ITEM()RATIONAL_B_SPLINE_CURVE("
            "(1.E0,1.000001E0,1.E0,1.E0))REPRESENTATION_ITEM(''));");
}

NurbsSurface bilinear_patch(double corner_weight) {
  auto s = NurbsSurface::create(1, 1, {0, 0, 1, 1}, {0, 0, 1, 1},
                                {{{0, 0, 0, 1}, {0, 1, 0, 1}},
                                 {{corner_weight, 0, 0, corner_weight}, {1, 1, 0.5, 1}}});
  if (!s) throw std::runtime_error(s.error().message());
  return *s;
}

TEST(StepEntities, BsplineSurfaces) {
  auto w = fresh();
  EXPECT_EQ(write_bspline_surface(w, bilinear_patch(1)).entity, 5u);
  EXPECT_EQ(lines(w).back(),
            "#5=B_SPLINE_SURFACE_WITH_KNOTS('',1,1,((#1,#2),(#3,#4)),.UNSPECIFIED.,.F.,.F.,.F.,(2,2),(2,2),"
            "(0.E0,1.E0),(0.E0,1.E0),.UNSPECIFIED.);");
  auto r = fresh();
  write_bspline_surface(r, bilinear_patch(1.00000000000001));
  EXPECT_EQ(lines(r).back(),
            "#5=(BOUNDED_SURFACE()B_SPLINE_SURFACE(1,1,((#1,#2),(#3,#4)),.UNSPECIFIED.,.F.,.F.,.F.)"
            "B_SPLINE_SURFACE_WITH_KNOTS((2,2),(2,2),(0.E0,1.E0),(0.E0,1.E0),.UNSPECIFIED.)"
            "GEOMETRIC_REPRESENTATION_ITEM()RATIONAL_B_SPLINE_SURFACE(((1.E0,1.E0),(1.00000000000001E0,1.E0)))"
            "REPRESENTATION_ITEM('')SURFACE());");
}

// The last line of the text a surface writes, and its reversed flag.
std::pair<std::string, bool> surface_line(const Surface& surface) {
  auto w = fresh();
  auto written = write_surface(w, surface);
  if (!written) return {"error: " + written.error().message(), false};
  return {lines(w).back().substr(lines(w).back().find('=') + 1), written->reversed};
}

Surface offset(Surface base, double distance, bool base_sense) {
  return Surface{Surface::Offset{Owned<Surface>(std::move(base)), base_sense, distance}};
}

Surface spun(Curve profile, Vec3 axis_point = {0, 0, 0}, Vec3 axis = {0, 0, 1}) {
  return Surface{Surface::Spun{std::move(profile), axis_point, axis}};
}

const Frame kXZCircle{{10, 0, 5}, {0, 1, 0}, {1, 0, 0}};  // a circle in the xz plane

TEST(StepEntities, Surfaces) {
  using S = Surface;
  const auto nurbs = S{bilinear_patch(1)};
  struct Case {
    const char* what;
    Surface surface;
    std::string line;
    bool reversed;
  };
  const Case cases[] = {
      {"plane", S{S::Plane{kWorld}}, "PLANE('',#4);", false},
      {"cylinder", S{S::Cylinder{kWorld, 5}}, "CYLINDRICAL_SURFACE('',#4,5.E0);", false},
      {"cone", S{S::Cone{kWorld, 3, 0.5, 0.8660254037844386}}, "CONICAL_SURFACE('',#4,3.E0,5.235987755982989E-1);", false},
      {"sphere", S{S::Sphere{kWorld, 7}}, "SPHERICAL_SURFACE('',#4,7.E0);", false},
      {"torus", S{S::Torus{kWorld, 10, 2}}, "TOROIDAL_SURFACE('',#4,1.E1,2.E0);", false},
      {"offset plane", offset(S{S::Plane{kWorld}}, 2, false), "PLANE('',#4);", false},
      {"offset cylinder", offset(S{S::Cylinder{kWorld, 5}}, 1, true), "CYLINDRICAL_SURFACE('',#4,6.E0);", false},
      {"offset cylinder collapses", offset(S{S::Cylinder{kWorld, 5}}, 5, false),
       "error: an offset cylinder collapses (radius 0)", false},
      {"offset sphere collapses", offset(S{S::Sphere{kWorld, 5}}, -5.5, true),
       "error: an offset sphere collapses (radius -0.5)", false},
      {"offset torus", offset(S{S::Torus{kWorld, 10, 2}}, 1, true), "TOROIDAL_SURFACE('',#4,1.E1,3.E0);", false},
      {"offset cone to its apex", offset(S{S::Cone{kWorld, 2.5, 0.6, 0.8}}, -2, true), "CONICAL_SURFACE('',#4,0.E0,6.435011087932844E-1);",
       false},
      {"offset cone past its apex", offset(S{S::Cone{kWorld, 2.5, 0.6, 0.8}}, -2.1, true),
       "error: an offset cone passes its apex (radius -0.125)", false},
      {"offset B-spline", offset(nurbs, 2, true), "OFFSET_SURFACE('',#5,2.E0,.F.);", false},
      {"offset B-spline, base reversed", offset(nurbs, 2, false), "OFFSET_SURFACE('',#5,-2.E0,.F.);", false},
      {"offset of a surface of revolution", offset(spun(Curve{Curve::Ellipse{kXZCircle, 3, 2}}), 2, true),
       "OFFSET_SURFACE('',#9,-2.E0,.F.);", true},
      {"swept line", S{S::Swept{Curve{Curve::Line{{0, 0, 0}, {1, 0, 0}}}, {0, 0, 1}}}, "PLANE('',#4);", false},
      {"swept along itself", S{S::Swept{Curve{Curve::Line{{0, 0, 0}, {0, 0, 1}}}, {0, 0, 1}}},
       "error: a line swept along itself", false},
      {"swept circle", S{S::Swept{Curve{Curve::Circle{kWorld, 4}}, {0, 0, 1}}},
       "SURFACE_OF_LINEAR_EXTRUSION('',#5,#7);", false},
      {"spun line: cylinder", spun(Curve{Curve::Line{{10, 0, 0}, {0, 0, 1}}}),
       "CYLINDRICAL_SURFACE('',#4,1.E1);", true},  // spun upwards about +z its normal points in
      {"spun circle: torus", spun(Curve{Curve::Circle{kXZCircle, 2}}), "TOROIDAL_SURFACE('',#4,1.E1,2.E0);", false},
      {"spun circle on the axis: sphere", spun(Curve{Curve::Circle{Frame{{0, 0, 5}, {0, 1, 0}, {1, 0, 0}}, 3}}),
       "SPHERICAL_SURFACE('',#4,3.E0);", false},
      {"spun circle crossing its axis", spun(Curve{Curve::Circle{Frame{{1, 0, 0}, {0, 1, 0}, {1, 0, 0}}, 3}}),
       "error: spun profile: a spun circle that crosses its axis (a lemon or apple torus) has no STEP surface", false},
      {"spun ellipse clear of its axis", spun(Curve{Curve::Ellipse{kXZCircle, 3, 2}}),
       "SURFACE_OF_REVOLUTION('',#5,#8);", true},
      {"spun ellipse touching its axis", spun(Curve{Curve::Ellipse{Frame{{3, 0, 0}, {0, 1, 0}, {1, 0, 0}}, 3, 2}}),
       "error: a spun surface whose profile meets its axis is not read yet", false},
      {"skew line", spun(Curve{Curve::Line{{10, 0, 0}, {0, std::sqrt(0.5), std::sqrt(0.5)}}}),
       "error: a line spun about an axis skew to it (a hyperboloid) is not read yet", false},
  };
  for (const Case& c : cases) {
    const auto [line, reversed] = surface_line(c.surface);
    EXPECT_EQ(line, c.line) << c.what;
    EXPECT_EQ(reversed, c.reversed) << c.what;
  }
}

// A NURBS surface of degree 1 × 1 over the unit square from its corner rows (u index 0, 1).
NurbsSurface patch(const std::vector<std::vector<Vec4>>& rows) {
  auto s = NurbsSurface::create(1, 1, {0, 0, 1, 1}, {0, 0, 1, 1}, rows);
  if (!s) throw std::runtime_error(s.error().message());
  return *s;
}

TEST(StepEntities, GeometryAReaderCannotBuildIsTheBodysFault) {
  const double above_half = std::nextafter(0.5, 1.0);
  const std::vector<Vec4> eight(8, Vec4{0, 0, 0, 1});
  // Sound geometry of each kind beside the faulty one; the fault names what is wrong.
  struct Case {
    const char* what;
    std::function<void(BodyWriter&)> write;
    std::string fault;  // its start; empty: none
  };
  const Case cases[] = {
      {"a unit direction", [](BodyWriter& w) { write_direction(w, {0, 0, 1}); }, ""},
      {"a direction of no length", [](BodyWriter& w) { write_direction(w, {0, 0, 0}); }, "a direction has no length"},
      {"a placement", [](BodyWriter& w) { write_axis2_placement(w, kWorld); }, ""},
      {"a reference direction along the axis",
       [](BodyWriter& w) { write_axis2_placement(w, Frame{{0, 0, 0}, {0, 0, 1}, {0, 0, -2}}); },
       "a placement's reference direction Vec3 { x: 0.0, y: 0.0, z: -2.0 } runs along its axis"},
      {"a circle of radius 0", [](BodyWriter& w) { write_curve(w, Curve{Curve::Circle{kWorld, 0}}); },
       "a circle has the radius 0"},
      {"a flat ellipse", [](BodyWriter& w) { write_curve(w, Curve{Curve::Ellipse{kWorld, 2, -0.5}}); },
       "an ellipse's minor semi-axis has the radius -0.5"},
      {"a cylinder of negative radius", [](BodyWriter& w) { (void)write_surface(w, Surface{Surface::Cylinder{kWorld, -1}}); },
       "a cylinder has the radius -1"},
      {"a cone of radius 0", [](BodyWriter& w) { (void)write_surface(w, Surface{Surface::Cone{kWorld, 0, 0.6, 0.8}}); }, ""},
      {"a cone opening downwards",
       [](BodyWriter& w) { (void)write_surface(w, Surface{Surface::Cone{kWorld, 3, -0.6, 0.8}}); },
       "a cone has the semi-angle -0.64"},
      {"a torus without a tube", [](BodyWriter& w) { (void)write_surface(w, Surface{Surface::Torus{kWorld, 10, 0}}); },
       "a torus's minor circle has the radius 0"},
      // A cubic's interior knot three times is C0; a fourth knot one unit in the last place above it
      // is the same knot to a reader, a fourth time.
      {"a cubic with a triple knot",
       [&](BodyWriter& w) { write_curve(w, Curve{nurbs_curve(3, {0, 0, 0, 0, 0.5, 0.5, 0.5, 0.75, 1, 1, 1, 1}, eight)}); },
       ""},
      {"a cubic with knots a reader merges",
       [&](BodyWriter& w) {
         write_curve(w, Curve{nurbs_curve(3, {0, 0, 0, 0, 0.5, 0.5, 0.5, above_half, 1, 1, 1, 1}, eight)});
       },
       "a B-spline curve of degree 3 has the knot 0.5 4 times (knots a reader cannot tell apart)"},
      {"a B-spline surface with a weight of 0",
       [](BodyWriter& w) {
         auto s = bilinear_patch(1);
         s.control_points[1][0] = {0, 0, 0, 0};
         write_bspline_surface(w, s);
       },
       "a B-spline surface has the weight 0"},
      {"an offset of a flat B-spline",
       [](BodyWriter& w) {
         (void)write_surface(w, offset(Surface{patch({{{0, 0, 0, 1}, {0, 1, 0, 1}}, {{1, 0, 0, 1}, {1, 1, 0, 1}}})}, 1, true));
       },
       ""},
      // A flat triangle: its side v = 0 collapses to (0, 0, 0), where the normal stays +z.
      {"an offset of a B-spline with a smooth pole",
       [](BodyWriter& w) {
         (void)write_surface(w, offset(Surface{patch({{{0, 0, 0, 1}, {0, 1, 0, 1}}, {{0, 0, 0, 1}, {1, 1, 0, 1}}})}, 1, true));
       },
       ""},
      // A cone's patch from its tip: the normal at the tip turns with u, and readers take the
      // offset of the tip from just inside.
      {"an offset of a B-spline coming to a tip",
       [](BodyWriter& w) {
         auto tip = NurbsSurface::create(2, 1, {0, 0, 0, 1, 1, 1}, {0, 0, 1, 1},
                                         {{{0, 0, 0, 1}, {4, 0, 0, 1}}, {{0, 0, 0, 1}, {4, 4, 4, 1}},
                                          {{0, 0, 0, 1}, {0, 4, 0, 1}}});
         (void)write_surface(w, offset(Surface{*tip}, 1, true));
       },
       ""},
      // A patch collapsed to one point: no normal anywhere.
      {"an offset of a B-spline without a normal about a point",
       [](BodyWriter& w) {
         auto flat = NurbsSurface::create(1, 1, {0, 0, 1, 1}, {0, 0, 1, 1},
                                          {{{0, 0, 0, 1}, {0, 0, 0, 1}}, {{0, 0, 0, 1}, {0, 0, 0, 1}}});
         (void)write_surface(w, offset(Surface{*flat}, 1, true));
       },
       "an offset surface's base has no normal about (0, 0)"},
  };
  for (const Case& c : cases) {
    auto w = fresh();
    c.write(w);
    if (c.fault.empty()) {
      EXPECT_FALSE(w.fault) << c.what << ": " << *w.fault;
    } else {
      ASSERT_TRUE(w.fault) << c.what;
      EXPECT_TRUE(w.fault->starts_with(c.fault)) << c.what << ": " << *w.fault;
    }
  }
}

// The seam line of a face on a cylinder of radius 2 about z, at the angle of x, from z = 1 to 3,
// against arcs of the face's edges round the axis at a height: an arc across the line between its
// ends crosses it; one that ends on it (the edge the seam was split at), passes it above or below,
// or keeps to the other side does not.
TEST(StepEntities, SeamLineCrossedByAnEdgeOfItsFace) {
  struct Case {
    const char* what;
    double height, from, to;  // the arc's, and its angles from x, anticlockwise about z
    bool crossed;
  };
  const Case cases[] = {
      {"an arc across the seam", 2, -0.5, 0.5, true},
      {"an arc round most of a turn", 1.5, 0.5, 0.5 + 2 * kPi - 0.1, true},
      {"an arc ending on the seam's end", 1, -0.5, 0, false},
      {"an arc across the line below the seam", 0.5, -0.5, 0.5, false},
      {"an arc across the line above the seam", 3.5, -0.5, 0.5, false},
      {"an arc on the far side", 2, 0.5, 2 * kPi - 0.5, false},
  };
  const Vec3 kZ{0, 0, 1}, kX{1, 0, 0};
  const Frame seam{{0, 0, 0}, kZ, kX};
  for (const Case& c : cases) {
    const Curve arc{Curve::Circle{Frame{{0, 0, c.height}, kZ, kX}, 2}};
    const auto point = [&](double a) { return Vec3{2 * std::cos(a), 2 * std::sin(a), c.height}; };
    const auto stretch = edge_stretch(arc, {point(c.from), point(c.to)});
    ASSERT_TRUE(stretch) << c.what;
    EXPECT_EQ(seam_line_crossing(arc, *stretch, seam, 1, 3).has_value(), c.crossed) << c.what;
  }
}

// A strip of `across` cubic spans along x, bowed in z, ruled over `along` linear spans in y.
NurbsSurface strip(int across, int along) {
  std::vector<double> ku{0, 0, 0}, kv{0};
  for (int k = 0; k <= across; ++k) ku.push_back(k);
  ku.insert(ku.end(), {double(across), double(across), double(across)});
  for (int k = 0; k <= along; ++k) kv.push_back(k);
  kv.push_back(along);
  std::vector<std::vector<Vec4>> rows;
  for (int i = 0; i < across + 3; ++i) {
    rows.emplace_back();
    for (int j = 0; j <= along; ++j) rows.back().push_back({double(i), double(j), 0.3 * (i % 3), 1});
  }
  auto s = NurbsSurface::create(3, 1, ku, kv, std::move(rows));
  if (!s) throw std::runtime_error(s.error().message());
  return *s;
}

// A net with at least twice as many knot spans across u as along v is written with u and v
// swapped, and kept so: the same points at swapped parameters, its normal the other way. As an
// offset's base, or asked for as held, it keeps its parameters.
TEST(StepEntities, NetsOfManySpansAcrossUAreWrittenSwapped) {
  const NurbsSurface four_by_one = strip(4, 1);
  auto w = fresh();
  const WrittenSurface swapped = write_bspline_surface(w, four_by_one);
  EXPECT_TRUE(swapped.reversed);
  const std::string line = lines(w).back();
  EXPECT_EQ(line.substr(0, line.find(",((")), "#15=B_SPLINE_SURFACE_WITH_KNOTS('',1,3");
  EXPECT_NE(line.find(",(2,2),(4,1,1,1,4),(0.E0,1.E0),(0.E0,1.E0,2.E0,3.E0,4.E0),"), std::string::npos) << line;
  const auto& kept = std::get<Surface::Nurbs>(w.surface_geometry.at(swapped.entity).form);
  for (const auto& [u, v] : {std::pair{0.3, 0.2}, {2.5, 0.9}, {4.0, 0.0}}) {
    testing::expect_near(*kept.point_at(v, u), *four_by_one.point_at(u, v), 1e-12);
    EXPECT_NEAR(kept.normal(v, u)->dot(*four_by_one.normal(u, v)), -1, 1e-12);
  }
  const auto held = [](const NurbsSurface& net, NetOrder order) {
    auto h = fresh();
    const WrittenSurface written = write_bspline_surface(h, net, order);
    const auto& kept = std::get<Surface::Nurbs>(h.surface_geometry.at(written.entity).form);
    return !written.reversed && kept.degree_u == net.degree_u && kept.knots_u == net.knots_u;
  };
  EXPECT_TRUE(held(four_by_one, NetOrder::as_held));
  EXPECT_TRUE(held(strip(3, 2), NetOrder::readable));
  EXPECT_FALSE(held(strip(4, 2), NetOrder::readable));
  auto o = fresh();
  const auto offset_written = write_surface(o, offset(Surface{four_by_one}, 1, true));
  ASSERT_TRUE(offset_written);
  EXPECT_FALSE(offset_written->reversed);
  EXPECT_NE(lines(o)[14].find("=B_SPLINE_SURFACE_WITH_KNOTS('',3,1,"), std::string::npos) << lines(o)[14];
  EXPECT_EQ(lines(o).back(), "#16=OFFSET_SURFACE('',#15,1.E0,.F.);");
}

TEST(StepEntities, OffsetPlaneMovesAlongItsNormal) {
  auto w = fresh();
  ASSERT_TRUE(write_surface(w, offset(Surface{Surface::Plane{Frame{{0, 0, 1}, {0, 0, 1}, {1, 0, 0}}}}, 2, false)));
  EXPECT_EQ(lines(w)[0], "#1=CARTESIAN_POINT('',(0.E0,0.E0,-1.E0));");
}

TEST(StepEntities, SpunSenseFollowsTheProfileDirection) {
  // A line running up at radius 10 spun about z: its normal (profile tangent × turning direction)
  // points out of the cylinder; running down it points in, and the flag says so.
  const auto up = surface_line(spun(Curve{Curve::Line{{10, 0, 0}, {0, 0, 1}}}));
  const auto down = surface_line(spun(Curve{Curve::Line{{10, 0, 0}, {0, 0, -1}}}));
  EXPECT_NE(up.second, down.second);
  // A NURBS profile meeting the axis becomes a full-turn B-spline, not reversed.
  const auto hemisphere = nurbs_curve(2, {0, 0, 0, 1, 1, 1},
                                      {{5, 0, 0, 1}, {5 * std::sqrt(0.5), 0, 5 * std::sqrt(0.5), std::sqrt(0.5)},
                                       {0, 0, 5, 1}});
  const auto [line, reversed] = surface_line(spun(Curve{hemisphere}));
  EXPECT_EQ(line.substr(0, 24), "(BOUNDED_SURFACE()B_SPLI");
  EXPECT_FALSE(reversed);
}

TEST(StepEntities, LemonTorusIsAFullTurnBspline) {
  const auto [line, reversed] = surface_line(Surface{Surface::Torus{kWorld, -2, 5}});
  EXPECT_NE(line.find("RATIONAL_B_SPLINE_SURFACE"), std::string::npos) << line;
  EXPECT_NE(line.find("(3,2,3),(3,2,2,2,3)"), std::string::npos) << line;
  EXPECT_FALSE(reversed);
}

TEST(SpunProfiles, RecognisedAnalyticSurfaces) {
  const auto recognise = [](const Curve& profile) {
    auto r = spun_as_analytic(profile, {0, 0, 0}, {0, 0, 1});
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::nullopt;
  };
  // Parallel at distance 10: a cylinder whose origin is the foot of the line's point.
  auto cylinder = recognise(Curve{Curve::Line{{10, 0, 7}, {0, 0, 1}}});
  ASSERT_TRUE(cylinder);
  const auto& c = std::get<Surface::Cylinder>(cylinder->surface.form);
  EXPECT_EQ(c.radius, 10);
  EXPECT_EQ(c.frame.origin, (Vec3{0, 0, 7}));
  EXPECT_EQ(cylinder->parameter, 0);
  // Square to the axis through the axis point: a plane, reference point 1000 mm along the line.
  auto plane = recognise(Curve{Curve::Line{{0, 0, 0}, {1, 0, 0}}});
  ASSERT_TRUE(plane);
  EXPECT_TRUE(std::holds_alternative<Surface::Plane>(plane->surface.form));
  EXPECT_EQ(plane->parameter, 1);
  // At 45° running towards the axis as it climbs: a cone whose z is −a.
  const double h = std::sqrt(0.5);
  auto cone = recognise(Curve{Curve::Line{{10, 0, 0}, {-h, 0, h}}});
  ASSERT_TRUE(cone);
  const auto& k = std::get<Surface::Cone>(cone->surface.form);
  EXPECT_NEAR(k.sin, h, 1e-15);
  EXPECT_NEAR(k.cos, h, 1e-15);
  EXPECT_EQ(k.radius, 10);
  EXPECT_EQ(k.frame.z, (Vec3{0, 0, -1}));
  // The axis itself, a skew line, a circle 1e-6 beside the axis plane: nothing.
  EXPECT_FALSE(recognise(Curve{Curve::Line{{0, 0, 0}, {0, 0, 1}}}));
  EXPECT_FALSE(recognise(Curve{Curve::Line{{10, 0, 0}, {0, 1, 0}}}));
  EXPECT_FALSE(recognise(Curve{Curve::Circle{Frame{{5, 1e-6, 0}, {0, 1, 0}, {1, 0, 0}}, 2}}));
  // A circle of radius 2, centre 5 from the axis: torus 5, 2; at 2 and 1 the lemon-or-apple error.
  auto torus = recognise(Curve{Curve::Circle{Frame{{5, 0, 0}, {0, 1, 0}, {1, 0, 0}}, 2}});
  ASSERT_TRUE(torus);
  EXPECT_EQ(std::get<Surface::Torus>(torus->surface.form).major, 5);
  for (double centre : {2.0, 1.0}) {
    auto r = spun_as_analytic(Curve{Curve::Circle{Frame{{centre, 0, 0}, {0, 1, 0}, {1, 0, 0}}, 2}}, {0, 0, 0}, {0, 0, 1});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "a spun circle that crosses its axis (a lemon or apple torus) has no STEP surface");
  }
}

TEST(Revolution, FullTurnOfAProfile) {
  const auto profile = nurbs_curve(1, {0, 0, 1, 1}, {{5, 0, 0, 1}, {10, 0, 20, 2}});
  for (const Vec3 axis : {Vec3{0, 0, 1}, Vec3{0, 0, 2}}) {
    auto s = revolve_profile(profile, {0, 0, 0}, axis);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->knots_v, (std::vector<double>{0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1}));
    ASSERT_EQ(s->control_points.size(), 2u);
    const auto& row = s->control_points[0];
    ASSERT_EQ(row.size(), 9u);
    EXPECT_EQ(row[0], (Vec4{5, 0, 0, 1}));
    EXPECT_EQ(row[8], row[0]);
    EXPECT_NEAR(row[1].w, std::sqrt(0.5), 1e-16);
    EXPECT_NEAR(row[1].x / row[1].w, 5, 1e-12) << "odd points lie at √2 r, 45° between the even ones";
    EXPECT_NEAR(row[1].y / row[1].w, 5, 1e-12);
    EXPECT_NEAR(row[2].y, 5, 1e-12) << "turning right-handedly about +z";
    EXPECT_NEAR(s->control_points[1][1].w, 2 * std::sqrt(0.5), 1e-15) << "the profile's weight kept";
    auto p = s->point_at(0, 0.125);
    ASSERT_TRUE(p.ok());
    EXPECT_NEAR(std::hypot(p->x, p->y), 5, 1e-12);
  }
  auto zero = revolve_profile(profile, {0, 0, 0}, {0, 0, 0});
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().message(), "Vec3.normalized: zero-length vector");
}

TEST(Revolution, AnalyticNormals) {
  using S = Surface;
  struct Case {
    Surface surface;
    Vec3 point;
    std::optional<Vec3> normal;  // none: the zero-length error
  };
  const double h = std::sqrt(0.5);
  const Case cases[] = {
      {S{S::Plane{kWorld}}, {5, 5, 9}, Vec3{0, 0, 1}},
      {S{S::Cylinder{kWorld, 5}}, {0, 5, 3}, Vec3{0, 1, 0}},
      {S{S::Cylinder{kWorld, 5}}, {0, 0, 3}, std::nullopt},
      {S{S::Cone{kWorld, 5, h, h}}, {5, 0, 0}, Vec3{h, 0, -h}},
      {S{S::Sphere{kWorld, 5}}, {0, 0, -5}, Vec3{0, 0, -1}},
      {S{S::Sphere{kWorld, 5}}, {0, 0, 0}, std::nullopt},
      {S{S::Torus{kWorld, 10, 2}}, {10, 0, 2}, Vec3{0, 0, 1}},
      {S{S::Torus{kWorld, 10, 2}}, {10, 0, 0}, std::nullopt},
      {S{S::Torus{kWorld, 10, 2}}, {0, 0, 4}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto n = analytic_normal(c.surface, c.point);
    if (!c.normal) {
      ASSERT_FALSE(n.ok()) << c.surface.debug_text();
      EXPECT_EQ(n.error().message(), "Vec3.normalized: zero-length vector");
      continue;
    }
    ASSERT_TRUE(n.ok()) << c.surface.debug_text();
    EXPECT_NEAR((*n - *c.normal).length(), 0, 1e-15) << c.surface.debug_text();
  }
  auto other = analytic_normal(S{bilinear_patch(1)}, {0, 0, 0});
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message(), "not an analytic surface");
}

TEST(CurveParameters, SamplesParametersAndConversions) {
  const Curve circle{Curve::Circle{kWorld, 10}};
  const auto samples = curve_samples_16(circle);
  ASSERT_EQ(samples.size(), 17u);
  EXPECT_NEAR((samples.front() - samples.back()).length(), 0, 1e-12);
  EXPECT_TRUE(curve_samples_16(Curve{Curve::Line{{0, 0, 0}, {1, 0, 0}}}).empty());
  // A quarter arc sampled from 0 to π/2: the ninth sample at π/4.
  const auto quarter = sample_curve(circle, 0, kPi / 2);
  EXPECT_NEAR(quarter[8].x, 10 * std::cos(kPi / 4), 1e-12);

  const Vec3 along[] = {{2500, 0, 0}};
  EXPECT_EQ(line_parameters(Curve::Line{{0, 0, 0}, {1, 0, 0}}, along), (std::vector<double>{2.5}));
  const Vec3 on_circle[] = {{0, -10, 0}, {0, 0, 0}, {NAN, 0, 0}};
  const auto angles = angle_parameters(circle, on_circle);
  ASSERT_EQ(angles.size(), 2u) << "the NaN angle is left out";
  EXPECT_DOUBLE_EQ(angles[0], 3 * kPi / 2);
  EXPECT_EQ(angles[1], 0);

  EXPECT_DOUBLE_EQ(wrap_angle(7, 0), 7 - 2 * kPi);
  EXPECT_DOUBLE_EQ(wrap_angle(-0.5, 0), 2 * kPi - 0.5);
  EXPECT_EQ(wrap_angle(1.25, 1.25), 1.25);
  EXPECT_DOUBLE_EQ(wrap_period(-1, 0, -4), 3);

  const auto line = nurbs_curve(1, {0, 0, 1, 1}, {{0, 0, 0, 1}, {10, 0, 0, 1}});
  const Vec3 points[] = {{2, 1, 0}, {-5, 0, 0}};
  const auto ts = nurbs_parameters(line, points);
  ASSERT_EQ(ts.size(), 2u);
  EXPECT_NEAR(ts[0], 0.2, 1e-9);
  EXPECT_TRUE(projects_onto(line, points[0]));
  // Outside (0, 1): refined on the extended curve; inside: kept.
  const double guesses[] = {0.3, 0};
  const auto refined = refine_outside_parameters(Curve{line}, points, guesses, 0, 1);
  EXPECT_EQ(refined[0], 0.3);
  EXPECT_NEAR(refined[1], -0.5, 1e-6);

  const Vec3 euclidean[] = {{1, 2, 3}};
  EXPECT_EQ(with_unit_weights(euclidean)[0], (Vec4{1, 2, 3, 1}));
  const Vec4 weighted[] = {{1, 2, 3, 2}};
  EXPECT_EQ(homogenize(weighted)[0], (Vec4{2, 4, 6, 2}));
  EXPECT_EQ(planar_coordinates(weighted)[0], (std::pair<double, double>{0.5, 1}));
  const Vec4 plane_points[] = {{0.001, 0.002, 0, 1}};
  EXPECT_EQ(plane_to_space(kWorld, plane_points)[0], (Vec4{1, 2, 0, 1}));
}

TEST(ShellBounds, OuterShellChoice) {
  const auto box = [](double lo, double hi) {
    Box b;
    b.extend({lo, lo, lo});
    b.extend({hi, hi, hi});
    return b;
  };
  struct Case {
    std::vector<Box> boxes;
    std::size_t outer;
  };
  const Case cases[] = {
      {{box(0, 10), box(2, 8)}, 0},
      {{box(2, 8), box(0, 10)}, 1},
      {{box(0, 10), box(0, 10 + 1e-7)}, 0},  // both enclose within 1e-6: the first
      {{box(0, 10), box(5, 15)}, 1},          // overlap, equal diagonals: the later
      {{box(0, 10), box(5, 16)}, 1},
      {{box(0, 11), box(5, 15)}, 0},
      {{box(3, 4)}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(outer_shell_index(c.boxes), c.outer);
  Box nan_box;
  nan_box.extend({NAN, 1, 2});
  EXPECT_EQ(nan_box.lo.y, 1);
  EXPECT_TRUE(std::isinf(nan_box.lo.x)) << "a NaN coordinate leaves its axis unchanged";
}

// Where an edge's curve is cut for a reader's 61-point rule along it: nowhere on a line, a whole
// circle or a wave of 200 mm radius 400 mm long; at exactly each corner of a polyline; and on
// a wave of 1.3 mm radius at its crests, into pieces about as long as the rule resolves there
// (20 times that radius), within a factor of two.
TEST(EdgeBends, CutsWhereAReadersRuleWouldStepOverABend) {
  const auto stretch = [](const NurbsCurve& c) {
    const auto [lo, hi] = *c.domain();
    return CurveStretch{lo, hi};
  };
  const auto cuts = [&](const NurbsCurve& c) { return bend_cuts(Curve{c}, stretch(c)); };
  const auto wave = [](double length, double amplitude, double wavelength, int points) {
    std::vector<Vec3> at;
    std::vector<double> ts;
    for (int i = 0; i <= points; ++i) {
      const double x = length * i / points;
      at.push_back({x, amplitude * std::sin(2 * kPi * x / wavelength), 0});
      ts.push_back(x);
    }
    return *geometry::interpolate_curve(at, 3, ts);
  };
  const auto line = *NurbsCurve::create(3, {0, 0, 0, 0, 1, 2, 2, 2, 2}, {{0, 0, 0, 1}, {1, 1, 0, 1}, {2, 2, 0, 1}, {4, 4, 0, 1}, {6, 6, 0, 1}});
  EXPECT_TRUE(cuts(line).empty());
  const auto circle = *geometry::makeArc({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 30, 0, 2 * kPi);
  EXPECT_TRUE(cuts(circle).empty());
  EXPECT_TRUE(cuts(wave(400, 50, 2 * kPi * 100, 200)).empty());  // crests of radius 200

  // A zigzag of ten segments, its corners at the knots 1 … 9.
  std::vector<Vec4> zig;
  std::vector<double> knots{0};
  for (int i = 0; i <= 10; ++i) {
    zig.push_back({10.0 * i, i % 2 ? 10.0 : 0.0, 0, 1});
    knots.push_back(i);
  }
  knots.push_back(10);
  const auto corners = cuts(*NurbsCurve::create(1, knots, zig));
  ASSERT_EQ(corners.size(), 9u);
  for (std::size_t k = 0; k < corners.size(); ++k) EXPECT_NEAR(corners[k], k + 1.0, 1e-9);
  // Its last segment shortened to 0.002 mm, as a fitted curve's corner knot may lie by its end:
  // that corner is no cut, which would leave a piece shorter than its reader's tolerance.
  const Vec4 last_corner = zig[9];
  const Vec3 run{zig[10].x - last_corner.x, zig[10].y - last_corner.y, 0};
  const double hair = 0.002 / run.length();
  zig[10] = {last_corner.x + hair * run.x, last_corner.y + hair * run.y, 0, 1};
  const auto short_end = cuts(*NurbsCurve::create(1, knots, zig));
  ASSERT_EQ(short_end.size(), 8u);
  for (std::size_t k = 0; k < short_end.size(); ++k) EXPECT_NEAR(short_end[k], k + 1.0, 1e-9);

  // Crests of radius λ² / (4π² a) = 1.27 mm, the wave 1.7 times as long as it runs.
  const auto tight = wave(400, 2, 10, 1600);
  const auto pieces = cuts(tight).size() + 1;
  double length = 0;
  for (int i = 0; i < 40000; ++i) length += (*tight.point_at(0.01 * (i + 1)) - *tight.point_at(0.01 * i)).length();
  const double resolved = (2 * kReaderEdgePoints + 1) / kPi * kBendPerReaderStep * 1.27;
  EXPECT_GE(static_cast<double>(pieces), length / resolved / 2) << length;
  EXPECT_LE(static_cast<double>(pieces), 2 * length / resolved) << length;
}

}  // namespace
}  // namespace tessora::xt
