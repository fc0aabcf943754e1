// The fallback writer of rings without edges: a closed NURBS profile spun through a full turn.
#include "solidworks/revolved_body.hpp"

#include <gtest/gtest.h>

#include "precise_fixtures.hpp"
#include "solidworks/revolution_tori.hpp"
#include "xt/reader.hpp"

namespace tessora::solidworks {
namespace {

using fixtures::Ring;
using fixtures::ring_block;

// Feeds the writer what a real file would give it: ring_block's bytes are parsed into a transmit
// file and the ring's body is looked up by its node index. An empty optional means the writer
// declined the body.
std::optional<TranslatedBody> write(const Ring& ring) {
  const auto [bytes, index] = ring_block(ring);
  auto file = xt::parse_transmit_file(bytes);
  EXPECT_TRUE(file) << file.error().message();
  return write_revolved_body(*file, *xt::node_by_index(*file, index));
}

TEST(RevolvedBody, RingWithoutEdges) {
  const auto ring = write({});
  ASSERT_TRUE(ring);
  const auto lines = entity_lines(ring->step_text);
  ASSERT_EQ(lines.size(), 5u + 50);  // five profile points and fifty entities around them
  // Entity numbers run from 1 without gaps, so the fixed indices below hold: lines[51] is entity
  // #52.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with("#" + std::to_string(i + 1) + "=")) << lines[i];
  }
  EXPECT_EQ(lines.back(), "#55=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#54),$);");
  EXPECT_EQ(lines[51], "#52=ADVANCED_FACE('',(#51),#10,.F.);");
  EXPECT_EQ(lines[0], "#1=CARTESIAN_POINT('',(1.E1,0.E0,0.E0));");
  // Degree 1 with five points needs 5 + 1 + 1 = 7 knots, which the multiplicities 2+1+1+1+2 give.
  EXPECT_EQ(lines[5],
            "#6=(BOUNDED_CURVE()B_SPLINE_CURVE(1,(#1,#2,#3,#4,#5),.UNSPECIFIED.,.T.,.F.)B_SPLINE_CURVE_WITH_KNOTS("
            "(2,1,1,1,2),(0.0,1.0,2.0,3.0,4.0),.UNSPECIFIED.)CURVE()GEOMETRIC_REPRESENTATION_ITEM()"
            "RATIONAL_B_SPLINE_CURVE((1.0,1.0,1.0,1.0,1.0))REPRESENTATION_ITEM(''));");
  EXPECT_EQ(lines[9], "#10=SURFACE_OF_REVOLUTION('',#6,#9);");
  // The radius is the x of the profile's first point, 1.E1 in entity #1.
  EXPECT_EQ(lines[13], "#14=CIRCLE('',#13,10.0);");
  ASSERT_EQ(ring->faces.size(), 1u);
  EXPECT_EQ(ring->faces[0].entity, 52u);
  EXPECT_EQ(ring->faces[0].face_id, 77);
  EXPECT_FALSE(ring->approximated);

  Ring opposite;
  opposite.face_sense = '-';
  const auto flipped = write(opposite);
  ASSERT_TRUE(flipped);
  EXPECT_EQ(entity_lines(flipped->step_text)[51], "#52=ADVANCED_FACE('',(#51),#10,.T.);");
}

TEST(RevolvedBody, OtherBodiesAreNotWritten) {
  // Each ring departs in one field from the default ring, which the test above shows is written,
  // so a refusal can be put down to that field.
  Ring open, on_axis, line, sheet, two_faces, looped, two_regions;
  open.profile.back() = 0.001;
  // Fifteen values make five x, y, z points. The first and last coincide, so this profile is
  // closed and not another case of the open one.
  on_axis.profile = {0, 0, 0, 0.02, 0, 0, 0.02, 0, 0.01, 0.01, 0, 0.01, 0, 0, 0};
  line.line_profile = true;
  sheet.body_type = 2;
  two_faces.second_face = true;
  looped.face_loop = true;
  two_regions.second_region = true;
  const std::pair<const char*, Ring> cases[] = {
      {"open profile", open}, {"start on the axis", on_axis},     {"a line profile", line},
      {"a sheet", sheet},     {"a second face", two_faces},       {"a face with a loop", looped},
      {"two solid regions", two_regions},
  };
  for (const auto& [what, ring] : cases) EXPECT_FALSE(write(ring)) << what;
}

}  // namespace
}  // namespace tessora::solidworks
