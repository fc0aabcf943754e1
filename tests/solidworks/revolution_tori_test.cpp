// Circular surfaces of revolution rewritten as tori: which profiles qualify, the numbers the new
// entities get, the faces whose sense flips, and the surfaces left alone.
#include "solidworks/revolution_tori.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace tessora::solidworks {
namespace {

// Tests a rewriter of STEP text that replaces surfaces of revolution with a circular profile by
// toroidal surfaces. The tests compose their input from revolution, which writes one surface with
// all it refers to, and face, which puts a face on a surface by number. One call of revolution
// uses twelve consecutive entity numbers, so a second call or an added line has to start after
// them. The results are compared as text, so the numbering and number formats matter.
struct V {
  double x, y, z;
};
V operator+(V a, V b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V operator*(double s, V a) { return {s * a.x, s * a.y, s * a.z}; }

std::string num(double v) {
  // Seventeen significant digits let a double be read back exactly; 32 characters hold the longest
  // such text, sign and exponent included.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

// A circle profile of radius r around `middle`, starting at middle + r·e1 and leaving it along e2,
// as the translator writes it: two rational cubic half circles.
struct Profile {
  V middle{20, 0, 0};
  double r = 5;
  V e1{1, 0, 0}, e2{0, 0, 1};
  int degree = 3;
  // The sum has to be the number of points plus the degree plus one: 4 + 3 + 4 = 11 = 7 + 3 + 1.
  // The triple inner knot is where the two half circles meet, at the fourth point.
  std::string multiplicities = "4,3,4";
  double weight = 1;  // the first weight; the others follow it
};

// Entities from `first`: seven points, the curve, the axis (through the origin along z), the
// surface. Returns the lines and sets the surface's number.
std::string revolution(std::uint64_t first, const Profile& p, std::uint64_t& surface) {
  // With the defaults c0 is (25,0,0), c3 is (15,0,0) and along is (0,0,10). The first half circle
  // then has the control points (25,0,0), (25,0,10), (15,0,10) and (15,0,0); the second mirrors it
  // below and returns to c0.
  const V c0 = p.middle + p.r * p.e1, c3 = p.middle + (-p.r) * p.e1, along = (2 * p.r) * p.e2;
  const V points[7] = {c0, c0 + along, c3 + along, c3, c3 + (-1) * along, c0 + (-1) * along, c0};
  std::string out, refs, weights;
  std::uint64_t n = first;
  for (const V& c : points) {
    out += "#" + std::to_string(n) + "=CARTESIAN_POINT('',(" + num(c.x) + "," + num(c.y) + "," + num(c.z) + "));\n";
    refs += (refs.empty() ? "#" : ",#") + std::to_string(n++);
  }
  // The inner weights of 1/3 make each cubic half an exact half circle. Halfway along the first
  // one, the four points count equally: x is (25 + 25 + 15 + 15) / 4 = 20 and z is (10 + 10) / 4 =
  // 5, which is 5 from the middle.
  for (const double w : {1.0, 1.0 / 3, 1.0 / 3, 1.0, 1.0 / 3, 1.0 / 3, 1.0}) {
    weights += (weights.empty() ? "" : ",") + num(w * p.weight);
  }
  const std::uint64_t curve = n++;
  out += "#" + std::to_string(curve) + "=(BOUNDED_CURVE()B_SPLINE_CURVE(" + std::to_string(p.degree) + ",(" + refs +
         "),.UNSPECIFIED.,.T.,.F.)B_SPLINE_CURVE_WITH_KNOTS((" + p.multiplicities +
         "),(0.,0.5,1.),.UNSPECIFIED.)CURVE()GEOMETRIC_REPRESENTATION_ITEM()RATIONAL_B_SPLINE_CURVE((" + weights +
         "))REPRESENTATION_ITEM(''));\n";
  out += "#" + std::to_string(n) + "=CARTESIAN_POINT('',(0.,0.,0.));\n";
  out += "#" + std::to_string(n + 1) + "=DIRECTION('',(0.,0.,1.E0));\n";
  out += "#" + std::to_string(n + 2) + "=AXIS1_PLACEMENT('',#" + std::to_string(n) + ",#" + std::to_string(n + 1) + ");\n";
  // Counted from first = 1: points #1 to #7, curve #8, origin #9, direction #10, axis #11 and
  // surface #12.
  surface = n + 3;
  out += "#" + std::to_string(surface) + "=SURFACE_OF_REVOLUTION('',#" + std::to_string(curve) + ",#" +
         std::to_string(n + 2) + ");\n";
  return out;
}

std::string face(std::uint64_t number, std::uint64_t surface, char sense) {
  return "#" + std::to_string(number) + "=ADVANCED_FACE('',(#1),#" + std::to_string(surface) + ",." + sense + ".);\n";
}

TEST(RevolutionTori, CircularProfileBecomesATorus) {
  std::uint64_t s = 0;
  const std::string surface = revolution(1, {}, s);  // #1 to #12, the surface #12
  // Face #14 lies on another surface, #99, so its line has to come through unchanged.
  const std::string text = surface + face(13, s, 'T') + face(14, 99, 'F') +
                           "#15=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#16),$);\n";
  // The torus keeps the number #12, so the face's reference stays valid. Its helper entities go
  // right before it and are numbered on from #15, the highest number defined. The axis direction
  // #10 is reused. The major radius 20 is the distance of the profile's middle from the axis, and
  // the minor radius 5 is the profile's own.
  const std::string expected = surface.substr(0, surface.find("#12=")) +
                               "#16=CARTESIAN_POINT('',(0.E0,0.E0,0.E0));\n"
                               "#17=DIRECTION('',(1.E0,0.E0,0.E0));\n"
                               "#18=AXIS2_PLACEMENT_3D('',#16,#10,#17);\n"
                               "#12=TOROIDAL_SURFACE('',#18,20.0,5.0);\n" +
                               face(13, s, 'T') + face(14, 99, 'F') +
                               "#15=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#16),$);\n";
  EXPECT_EQ(rewrite_revolution_tori(text), expected);
}

TEST(RevolutionTori, FlippedTorusFlipsItsFacesOnly) {
  std::uint64_t s = 0;
  Profile inward;
  inward.e2 = {0, 0, -1};  // the profile runs the other way: its normal points into the tube
  const std::string surface = revolution(1, inward, s);
  // Two faces on the flipped surface with opposite senses show that the sense is inverted and not
  // just set; the third, on #99, must keep its own.
  const std::string text = surface + face(13, s, 'T') + face(14, s, 'F') + face(15, 99, 'T');
  const std::string out = rewrite_revolution_tori(text);
  EXPECT_NE(out.find("#12=TOROIDAL_SURFACE("), std::string::npos) << out;
  EXPECT_NE(out.find(face(13, s, 'F')), std::string::npos) << out;
  EXPECT_NE(out.find(face(14, s, 'T')), std::string::npos) << out;
  EXPECT_NE(out.find(face(15, 99, 'T')), std::string::npos) << out;

  // An offset surface on the flipped surface would land on the other side of a torus: the
  // surface stays as it is.
  const std::string offset = text + "#16=OFFSET_SURFACE('',#12,1.,.F.);\n";
  // Comparing the whole text also proves that no face was flipped when the surface stayed.
  EXPECT_EQ(rewrite_revolution_tori(offset), offset);
  // Without the flip the offset keeps its side, and the torus is written.
  std::uint64_t s2 = 0;
  const std::string outward_surface = revolution(1, {}, s2);
  const std::string outward = outward_surface + face(13, s2, 'T') + "#14=OFFSET_SURFACE('',#12,1.,.F.);\n";
  EXPECT_NE(rewrite_revolution_tori(outward).find("#12=TOROIDAL_SURFACE("), std::string::npos);
}

TEST(RevolutionTori, TwoSurfacesNumberedInLineOrder) {
  std::uint64_t a = 0, b = 0;
  Profile second;
  second.middle = {30, 0, 0};
  second.r = 2;
  // The highest number in the input is 24, so the first torus takes #25 to #27 and the second #28
  // to #30. Each placement refers to the axis direction of its own surface, #10 or #22.
  const std::string text = revolution(1, {}, a) + revolution(13, second, b);  // #12 and #24
  const std::string out = rewrite_revolution_tori(text);
  EXPECT_NE(out.find("#27=AXIS2_PLACEMENT_3D('',#25,#10,#26);\n#12=TOROIDAL_SURFACE('',#27,20.0,5.0);"),
            std::string::npos) << out;
  EXPECT_NE(out.find("#30=AXIS2_PLACEMENT_3D('',#28,#22,#29);\n#24=TOROIDAL_SURFACE('',#30,30.0,2.0);"),
            std::string::npos) << out;
}

TEST(RevolutionTori, ProfilesThatStay) {
  Profile off_axis_plane;
  // The circle now lies in the plane y = 3, which is parallel to the z axis but misses it by 3.
  off_axis_plane.middle = {20, 3, 0};
  Profile reaches_axis;
  // The middle is also 20 from the axis, so the circle touches it at the origin.
  reaches_axis.r = 20;
  Profile quadratic;
  quadratic.degree = 2;
  Profile other_knots;
  other_knots.multiplicities = "4,1,1,4";
  struct Case {
    const char* what;
    Profile profile;
  };
  const Case cases[] = {{"plane not through the axis", off_axis_plane},
                        {"minor radius not below the major", reaches_axis},
                        {"degree 2", quadratic},
                        {"other multiplicities", other_knots}};
  for (const auto& c : cases) {
    std::uint64_t s = 0;
    const std::string surface = revolution(1, c.profile, s);
    // The face is there so that a sense flipped without a rewritten surface would show up too.
    const std::string text = surface + face(13, s, 'T');
    EXPECT_EQ(rewrite_revolution_tori(text), text) << c.what;
  }
  Profile doubled;
  // A common factor on all weights cancels out in a rational curve, so this is still the same
  // circle.
  doubled.weight = 2;  // weights compare after dividing by the first
  std::uint64_t s = 0;
  EXPECT_NE(rewrite_revolution_tori(revolution(1, doubled, s)).find("TOROIDAL_SURFACE"), std::string::npos);
}

TEST(RevolutionTori, LineEnds) {
  std::uint64_t s = 0;
  std::string crlf;
  const std::string surface = revolution(1, {}, s);
  // Once a surface is rewritten, the whole output has plain line feeds, even on lines that did not
  // change.
  for (const char c : surface + face(13, s, 'T')) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string out = rewrite_revolution_tori(crlf);
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_NE(out.find("TOROIDAL_SURFACE"), std::string::npos);
  // The curve #3 and the axis #4 are not defined, so nothing is rewritten. The input then comes
  // back byte for byte, with its carriage returns and without a final line feed.
  const std::string plain = "#1=PLANE('',#2);\r\n#2=SURFACE_OF_REVOLUTION('',#3,#4);\r\nno line feed";
  EXPECT_EQ(rewrite_revolution_tori(plain), plain);
  const std::string no_revolution = "#1=PLANE('',#2);\r\n";
  EXPECT_EQ(rewrite_revolution_tori(no_revolution), no_revolution);
}

TEST(RevolutionTori, EntityReferencesAndVectors) {
  // References come in order of appearance. The digits must follow the # directly, so "#+4" gives
  // none, while "#5a" gives 5. The twenty-digit number is above the largest 64-bit value,
  // 18446744073709551615, and is dropped.
  const std::pair<const char*, std::vector<std::uint64_t>> refs[] = {
      {"ADVANCED_FACE('',(#12,#3),#7,.T.);", {12, 3, 7}},
      {"#", {}},
      {"'#x' #99999999999999999999 #+4 #5a", {5}},
  };
  for (const auto& [text, expected] : refs) EXPECT_EQ(entity_refs(text), expected) << text;
  // Only the first entry reads as a point, with an exponent, a minus and a plus sign. The second
  // has two coordinates, the third has a space after a comma and the fourth is of another type.
  const EntityMap entities = {{1, "CARTESIAN_POINT('',(1.E0,-2.5,+3.));"},
                              {2, "CARTESIAN_POINT('',(1.E0,-2.5));"},
                              {3, "CARTESIAN_POINT('',(1, 2,3));"},
                              {4, "DIRECTION('',(0.,0.,1.));"}};
  EXPECT_EQ(read_entity_vector(entities, 1, "CARTESIAN_POINT"), (std::array{1.0, -2.5, 3.0}));
  EXPECT_EQ(read_entity_vector(entities, 2, "CARTESIAN_POINT"), std::nullopt);
  EXPECT_EQ(read_entity_vector(entities, 3, "CARTESIAN_POINT"), std::nullopt);
  EXPECT_EQ(read_entity_vector(entities, 4, "CARTESIAN_POINT"), std::nullopt);
  // A number that is not in the map gives nullopt as well.
  EXPECT_EQ(read_entity_vector(entities, 9, "CARTESIAN_POINT"), std::nullopt);
}

}  // namespace
}  // namespace tessora::solidworks
