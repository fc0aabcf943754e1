/*
 * Compares the text made by the writer and its value helpers with exact strings. The helpers come
 * first: escaped names, then numbers in three notations. The writer tests then build on the
 * thirteen entities of a new file, adding products, placements, components and face colours.
 * Entity numbers are part of the expected text, so writing one entity more or in another order
 * shifts the numbers after it and breaks these tests.
 */
#include "solidworks/step_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "writer_text.hpp"

namespace tessora::solidworks {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(StepValues, Strings) {
  const std::pair<std::string, std::string> cases[] = {
      {"Bracket", "Bracket"},
      {"A'B", "A''B"},
      {"", ""},
      {"'", "''"},
      {"~ !", "~ !"},
      {"\xEB\xB3\xB8\xEC\xB2\xB4", "\\X2\\BCF8CCB4\\X0\\"},               // 본체
      {"A'\xEB\xB3\xB8", "\\X2\\00410027BCF8\\X0\\"},                        // apostrophe not doubled
      {"a\\b", "\\X2\\0061005C0062\\X0\\"},                                  // backslash
      {"tab\t", "\\X2\\0074006100620009\\X0\\"},                           // control character
      {"\x7F", "\\X2\\007F\\X0\\"},                                          // DEL
      {"\xF0\x9F\x98\x80", "\\X2\\D83DDE00\\X0\\"},                          // beyond U+FFFF
      {"x\xFFy", "\\X2\\0078FFFD0079\\X0\\"},                                // not UTF-8
      // An apostrophe before ")" or "," (spaces between allowed): Open CASCADE misreads it doubled.
      {"S ('L')", "\\X2\\0053002000280027004C00270029\\X0\\"},
      {"B 'M', w", "\\X2\\004200200027004D0027002C00200077\\X0\\"},
      {"x' )", "\\X2\\0078002700200029\\X0\\"},
      {"it's (x)", "it''s (x)"},
      {"x'", "x''"},
      {"a';b'(", "a'';b''("},
  };
  // The result has no enclosing quotes, as the empty case shows; the entity text supplies them.
  for (const auto& [in, out] : cases) EXPECT_EQ(step_string(in), out) << in;
}

TEST(StepValues, NamesReadAsMissing) {
  // These names hold characters outside ASCII and otherwise nothing but white space.
  for (const char* name : {"\xEB\xB3\xB8\xEC\xB2\xB4", " \xCE\xA9 ", "\xE2\x9C\x93\t"}) EXPECT_TRUE(read_as_missing(name)) << name;
  // One visible ASCII character is enough for a name to count as readable, and an empty or blank
  // name does not count as missing either.
  for (const char* name : {"", "   ", "\xEB\xB3\xB8\xEC\xB2\xB4 A", "-", "\xEB\xB3\xB8 1"}) EXPECT_FALSE(read_as_missing(name)) << name;
}

TEST(StepValues, Reals) {
  // The shortest digits that identify the value are used, with a point after the first digit even
  // when nothing follows it, and an exponent even when it is 0. So 1000 gives "1.E3" and 3.25
  // gives "3.25E0". Negative zero keeps its sign, and values that are not finite come out as words
  // instead of being refused.
  const std::pair<double, const char*> cases[] = {
      {1, "1.E0"},       {0, "0.E0"},          {0.5, "5.E-1"},   {1000, "1.E3"},   {1e-5, "1.E-5"},
      {2.5, "2.5E0"},    {123.456, "1.23456E2"}, {-0.001, "-1.E-3"}, {3, "3.E0"},  {3.25, "3.25E0"},
      {-0.0, "-0.E0"},   {1e300, "1.E300"},    {NAN, "NaN"},     {inf, "inf"},     {-inf, "-inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(step_real(value), text) << value;
}

TEST(StepValues, FixedReals) {
  // One digit stands before the point and sixteen after it. These seventeen digits are enough to
  // restore any double, and they show the binary rounding that the short form hides: 0.1 ends in a
  // 1.
  const std::pair<double, const char*> cases[] = {
      {1, "1.0000000000000000E0"},   {0, "0.0000000000000000E0"},
      {-2.5, "-2.5000000000000000E0"}, {0.1, "1.0000000000000001E-1"},
      {1e-5, "1.0000000000000001E-5"}, {12345.678, "1.2345678000000000E4"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(step_real_fixed(value), text) << value;
  EXPECT_EQ(step_reals_fixed(1, 0, -2.5),
            (std::array<std::string, 3>{"1.0000000000000000E0", "0.0000000000000000E0", "-2.5000000000000000E0"}));
}

TEST(StepValues, VectorsAndPlainReals) {
  EXPECT_EQ(step_vector(0, -0.5, 1000), "(0.E0,-5.E-1,1.E3)");
  EXPECT_EQ(step_reals(1, 2.5, 0), (std::array<std::string, 3>{"1.E0", "2.5E0", "0.E0"}));
  // Ordinary decimals keep at least one digit after the point. The exponent form starts between
  // 1e-4 and 1e-5 at the small end, is in use at 1e16, and adds no point of its own: "1e-5".
  const std::pair<double, const char*> plain[] = {
      {0, "0.0"},     {1, "1.0"},       {0.5, "0.5"},   {128.0 / 255, "0.5019607843137255"},
      {25, "25.0"},   {1e-5, "1e-5"},   {1.5e-7, "1.5e-7"}, {1e16, "1e16"}, {-0.0, "-0.0"},
      {1e-4, "0.0001"}, {NAN, "NaN"},   {-inf, "-inf"},
  };
  for (const auto& [value, text] : plain) EXPECT_EQ(plain_real(value), text) << value;
}

TEST(StepWriter, NewFileHoldsTheFixedStart) {
  StepWriter writer;
  // `last` is the highest number in use, so the first entity a caller adds is #14. Products refer
  // to the context #9 and the origin placement #13.
  EXPECT_EQ(writer.last(), 13u);
  EXPECT_EQ(writer.context(), 9u);
  EXPECT_EQ(writer.origin(), 13u);
  EXPECT_EQ(std::move(writer).finish(),
            "ISO-10303-21;\n"
            "HEADER;\n"
            "FILE_DESCRIPTION(('Tessora'),'2;1');\n"
            "FILE_NAME('model.step','',(''),(''),'Tessora','Tessora','');\n"
            "FILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\n"
            "ENDSEC;\n"
            "DATA;\n"
            "#1=APPLICATION_CONTEXT('automotive_design');\n"
            "#2=APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000,#1);\n"
            "#3=PRODUCT_CONTEXT('',#1,'mechanical');\n"
            "#4=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');\n"
            "#5=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));\n"
            "#6=(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.));\n"
            "#7=(NAMED_UNIT(*)SI_UNIT($,.STERADIAN.)SOLID_ANGLE_UNIT());\n"
            "#8=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-5),#5,'distance_accuracy_value','');\n"
            "#9=(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#8))"
            "GLOBAL_UNIT_ASSIGNED_CONTEXT((#5,#6,#7))REPRESENTATION_CONTEXT('','3D'));\n"
            "#10=CARTESIAN_POINT('',(0.E0,0.E0,0.E0));\n"
            "#11=DIRECTION('',(0.E0,0.E0,1.E0));\n"
            "#12=DIRECTION('',(1.E0,0.E0,0.E0));\n"
            "#13=AXIS2_PLACEMENT_3D('',#10,#11,#12);\n"
            "ENDSEC;\n"
            "END-ISO-10303-21;\n");
}

TEST(StepWriter, ProductsWithAndWithoutARepresentation) {
  StepWriter writer;
  // A product takes six entities. The returned pair is its PRODUCT_DEFINITION and its
  // representation, the third and the fifth: 16 and 18 when it starts at 14.
  EXPECT_EQ(writer.product("Bracket"), (ProductEntities{16, 18}));
  // The given items follow the origin placement in their own order, 7 before 3, and 21 replaces
  // the file's context #9. The numbers go into the text as they are, without a check of what they
  // name.
  EXPECT_EQ(writer.product("A'B", RepresentationSpec{"ADVANCED_BREP_SHAPE_REPRESENTATION", {7, 3}, 21}),
            (ProductEntities{22, 24}));
  // The name is escaped in both places where PRODUCT holds it.
  EXPECT_EQ(writer.product("\xEB\xB3\xB8\xEC\xB2\xB4"), (ProductEntities{28, 30}));
  EXPECT_EQ(writer.last(), 31u);
  EXPECT_EQ(lines_after(writer.text(), kFixedLines),
            "#14=PRODUCT('Bracket','Bracket','',(#3));\n"
            "#15=PRODUCT_DEFINITION_FORMATION('','',#14);\n"
            "#16=PRODUCT_DEFINITION('design','',#15,#4);\n"
            "#17=PRODUCT_DEFINITION_SHAPE('','',#16);\n"
            "#18=SHAPE_REPRESENTATION('',(#13),#9);\n"
            "#19=SHAPE_DEFINITION_REPRESENTATION(#17,#18);\n"
            "#20=PRODUCT('A''B','A''B','',(#3));\n"
            "#21=PRODUCT_DEFINITION_FORMATION('','',#20);\n"
            "#22=PRODUCT_DEFINITION('design','',#21,#4);\n"
            "#23=PRODUCT_DEFINITION_SHAPE('','',#22);\n"
            "#24=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#13,#7,#3),#21);\n"
            "#25=SHAPE_DEFINITION_REPRESENTATION(#23,#24);\n"
            "#26=PRODUCT('\\X2\\BCF8CCB4\\X0\\','\\X2\\BCF8CCB4\\X0\\','',(#3));\n"
            "#27=PRODUCT_DEFINITION_FORMATION('','',#26);\n"
            "#28=PRODUCT_DEFINITION('design','',#27,#4);\n"
            "#29=PRODUCT_DEFINITION_SHAPE('','',#28);\n"
            "#30=SHAPE_REPRESENTATION('',(#13),#9);\n"
            "#31=SHAPE_DEFINITION_REPRESENTATION(#29,#30);\n");
}

TEST(StepWriter, PlacementsAreWrittenAsGiven) {
  StepWriter writer;
  // Columns: X to (0,2,0), Y to (-1,0,0), Z to (0,0,3); translation (10,-20,0.5). Not normalised.
  EXPECT_EQ(writer.placement({0, -1, 0, 10, 2, 0, 0, -20, 0, 0, 3, 0.5}), 17u);
  // The matrix is three rows of four, so the axes are its columns. The Z column is written first
  // and the X column second. Y is not written, because a reader derives it from the other two.
  EXPECT_EQ(lines_after(writer.text(), kFixedLines),
            "#14=CARTESIAN_POINT('',(1.E1,-2.E1,5.E-1));\n"
            "#15=DIRECTION('',(0.E0,0.E0,3.E0));\n"
            "#16=DIRECTION('',(0.E0,2.E0,0.E0));\n"
            "#17=AXIS2_PLACEMENT_3D('',#14,#15,#16);\n");
}

TEST(StepWriter, PlacedComponentWritesNineEntities) {
  StepWriter writer;
  const auto root = writer.product("Root");
  const auto child = writer.product("Child");
  ASSERT_TRUE(writer.place_component(root, child, "Child-1", {0, -1, 0, 5, 1, 0, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(writer.last(), 34u);
  // Skips the fixed start and the two products, #14 to #25. The order of parent and child differs
  // between two of the lines: the representation relationship names the child (#24) before the
  // root (#18), while the usage occurrence names the root (#16) before the child (#22).
  EXPECT_EQ(lines_after(writer.text(), kFixedLines + 12),
            "#26=CARTESIAN_POINT('',(5.E0,0.E0,0.E0));\n"
            "#27=DIRECTION('',(0.E0,0.E0,1.E0));\n"
            "#28=DIRECTION('',(0.E0,1.E0,0.E0));\n"
            "#29=AXIS2_PLACEMENT_3D('',#26,#27,#28);\n"
            "#30=ITEM_DEFINED_TRANSFORMATION('','',#13,#29);\n"
            "#31=(REPRESENTATION_RELATIONSHIP('','',#24,#18)REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#30)"
            "SHAPE_REPRESENTATION_RELATIONSHIP());\n"
            "#32=NEXT_ASSEMBLY_USAGE_OCCURRENCE('','Child-1','',#16,#22,$);\n"
            "#33=PRODUCT_DEFINITION_SHAPE('','',#32);\n"
            "#34=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#31,#33);\n");
}

TEST(StepWriter, PlacementRotationsOutsideTheToleranceAreRefused) {
  const double nan = std::nan("");
  struct Case {
    const char* what;
    PlacementMatrix m;
    bool accepted;
  };
  // The determinant decides, not whether the axes are perpendicular: the sheared case passes
  // because 2 × 0.5 - 1 × 0 = 1. The two scaled cases place the limit between 2e-6 and 2e-5 away
  // from 1. A translation that is not finite is refused even with a perfect rotation.
  const Case cases[] = {
      {"identity", kIdentityPlacement, true},
      {"determinant 1 + 2e-6", {1 + 2e-6, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, true},
      {"scaled and sheared, determinant 1", {2, 1, 0, 0, 0, 0.5, 0, 0, 0, 0, 1, 0}, true},
      {"mirror", {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, false},
      {"determinant 1 + 2e-5", {1 + 2e-5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, false},
      {"collapsed", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"NaN in the rotation", {nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, false},
      {"infinite translation", {1, 0, 0, inf, 0, 1, 0, 0, 0, 0, 1, 0}, false},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh writer, so the count before the placement is 13 + 6 + 6 = 25 whatever
    // the earlier cases wrote.
    StepWriter writer;
    const auto root = writer.product("Root");
    const auto child = writer.product("Child");
    // A copy to compare with after a refusal, which must leave neither text nor used numbers
    // behind.
    const std::string before = writer.text();
    auto placed = writer.place_component(root, child, "c", c.m);
    EXPECT_EQ(placed.ok(), c.accepted) << c.what;
    if (!placed.ok()) {
      EXPECT_EQ(placed.error().message(), "조립품 회전 배치를 읽지 못했습니다.") << c.what;
      EXPECT_EQ(placed.error().kind(), ErrorKind::Other);
      EXPECT_EQ(writer.text(), before) << c.what;
      EXPECT_EQ(writer.last(), 25u) << c.what;
    }
  }
}

TEST(StepWriter, FaceStylesShareOneChainPerColour) {
  StepWriter writer;
  // The first face of a colour writes seven chain entities, #14 to #20, and then its STYLED_ITEM
  // #21. The next face of that colour adds only #22, while a new colour starts another chain at
  // #23.
  EXPECT_EQ(writer.face_style(100, 0xFF0000), "#21");
  EXPECT_EQ(writer.face_style(101, 0xFF0000), "#22");
  // The channels are red 0, green 0x80 and blue 0x40. Divided by 255 they give 0, 0.50196... and
  // 0.25098..., written in the plain notation and not the exponent form used for coordinates.
  EXPECT_EQ(writer.face_style(102, 0x008040), "#30");
  EXPECT_EQ(writer.style_cache().size(), 2u);
  // The cache keeps the last entity of the chain, the PRESENTATION_STYLE_ASSIGNMENT, since that is
  // what each STYLED_ITEM refers to.
  EXPECT_EQ(writer.style_cache().at(0xFF0000), 20u);
  EXPECT_EQ(lines_after(writer.text(), kFixedLines),
            "#14=COLOUR_RGB('',1.0,0.0,0.0);\n"
            "#15=FILL_AREA_STYLE_COLOUR('',#14);\n"
            "#16=FILL_AREA_STYLE('',(#15));\n"
            "#17=SURFACE_STYLE_FILL_AREA(#16);\n"
            "#18=SURFACE_SIDE_STYLE('',(#17));\n"
            "#19=SURFACE_STYLE_USAGE(.BOTH.,#18);\n"
            "#20=PRESENTATION_STYLE_ASSIGNMENT((#19));\n"
            "#21=STYLED_ITEM('',(#20),#100);\n"
            "#22=STYLED_ITEM('',(#20),#101);\n"
            "#23=COLOUR_RGB('',0.0,0.5019607843137255,0.25098039215686274);\n"
            "#24=FILL_AREA_STYLE_COLOUR('',#23);\n"
            "#25=FILL_AREA_STYLE('',(#24));\n"
            "#26=SURFACE_STYLE_FILL_AREA(#25);\n"
            "#27=SURFACE_SIDE_STYLE('',(#26));\n"
            "#28=SURFACE_STYLE_USAGE(.BOTH.,#27);\n"
            "#29=PRESENTATION_STYLE_ASSIGNMENT((#28));\n"
            "#30=STYLED_ITEM('',(#29),#102);\n");
  const std::string text = std::move(writer).finish();
  EXPECT_TRUE(text.ends_with("#30=STYLED_ITEM('',(#29),#102);\nENDSEC;\nEND-ISO-10303-21;\n"));
}

}  // namespace
}  // namespace tessora::solidworks
