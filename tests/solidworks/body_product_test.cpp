/*
 * Checks how a translated body's STEP text is copied into a larger file as a product. The writer
 * starts with fixed lines up to #13 and shifts each number in the body by the last one used, so a
 * first body's #1 becomes #14. The body's own representation line is dropped and written again
 * after the product's lines, with the shifted items, and its number stays unused. Since each body
 * moves the last number on, the expected values depend on the order of calls and on a fresh writer
 * in each test.
 */
#include "solidworks/body_product.hpp"

#include <gtest/gtest.h>

#include <string>

#include "solidworks/precise_body.hpp"
#include "solidworks/step_writer.hpp"
#include "writer_text.hpp"

namespace tessora::solidworks {
namespace {

// A body as the translator hands it over: its entity lines in an exchange structure of its own.
PreciseBody body_of(const std::string& entities) {
  // The closing ENDSEC; follows the entities directly, so they must be empty or end with a line
  // feed. The remaining fields stay empty, as the product is built from the text and the name
  // passed beside it.
  return {"ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n" + entities + "ENDSEC;\nEND-ISO-10303-21;\n", {}, {}, false};
}

TEST(BodyProduct, CopiesAStyledBodyWithItsTolerance) {
  // The quoted 'A''#1' looks like a reference but is text: the copy must leave it alone while the
  // real #1 in the next line becomes #14.
  const PreciseBody body = body_of(
      "#1=CARTESIAN_POINT('A''#1',(0.E0,0.E0,0.E0));\n"
      "#2=VERTEX_POINT('',#1);\n"
      "#3=MANIFOLD_SOLID_BREP('',#2);\n"
      "#4=COLOUR_RGB('',1.E0,5.E-1,0.E0);\n"
      "#5=FILL_AREA_STYLE_COLOUR('',#4);\n"
      "#6=FILL_AREA_STYLE('',(#5));\n"
      "#7=SURFACE_STYLE_FILL_AREA(#6);\n"
      "#8=SURFACE_SIDE_STYLE('',(#7));\n"
      "#9=SURFACE_STYLE_USAGE(.BOTH.,#8);\n"
      "#10=PRESENTATION_STYLE_ASSIGNMENT((#9));\n"
      "#11=STYLED_ITEM('',(#10),#3);\n"
      "#12=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#3),$);\n"
      "#13=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));\n"
      "#14=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-3),#13,'distance_accuracy_value','Parasolid tolerance');\n");
  StepWriter writer;
  auto product = writer.body_product("Body 'one'", body);
  ASSERT_TRUE(product) << product.error().message();
  // The pair holds the numbers of the product definition and of the new shape representation. The
  // fourteen entities take #14 to #27, with #25 left out for the dropped representation; #28 and
  // #29 hold the context and the styles, and the product starts at #30, which puts these two at
  // #32 and #34.
  EXPECT_EQ(*product, (ProductEntities{32, 34}));
  EXPECT_EQ(writer.last(), 35u);
  // The body brings its own tolerance, so it gets a context of its own, #28, that refers to #27
  // and to the units #5 to #7 of the fixed lines. The styled item is collected in #29, and the
  // quotes in the product's name are doubled, as STEP strings need.
  EXPECT_EQ(lines_after(writer.text(), kFixedLines),
            "#14=CARTESIAN_POINT('A''#1',(0.E0,0.E0,0.E0));\n"
            "#15=VERTEX_POINT('',#14);\n"
            "#16=MANIFOLD_SOLID_BREP('',#15);\n"
            "#17=COLOUR_RGB('',1.E0,5.E-1,0.E0);\n"
            "#18=FILL_AREA_STYLE_COLOUR('',#17);\n"
            "#19=FILL_AREA_STYLE('',(#18));\n"
            "#20=SURFACE_STYLE_FILL_AREA(#19);\n"
            "#21=SURFACE_SIDE_STYLE('',(#20));\n"
            "#22=SURFACE_STYLE_USAGE(.BOTH.,#21);\n"
            "#23=PRESENTATION_STYLE_ASSIGNMENT((#22));\n"
            "#24=STYLED_ITEM('',(#23),#16);\n"
            "#26=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));\n"
            "#27=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-3),#26,'distance_accuracy_value','Parasolid tolerance');\n"
            "#28=(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#27))"
            "GLOBAL_UNIT_ASSIGNED_CONTEXT((#5,#6,#7))REPRESENTATION_CONTEXT('','3D'));\n"
            "#29=MECHANICAL_DESIGN_GEOMETRIC_PRESENTATION_REPRESENTATION('',(#24),#28);\n"
            "#30=PRODUCT('Body ''one''','Body ''one''','',(#3));\n"
            "#31=PRODUCT_DEFINITION_FORMATION('','',#30);\n"
            "#32=PRODUCT_DEFINITION('design','',#31,#4);\n"
            "#33=PRODUCT_DEFINITION_SHAPE('','',#32);\n"
            "#34=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#13,#16),#28);\n"
            "#35=SHAPE_DEFINITION_REPRESENTATION(#33,#34);\n");
}

TEST(BodyProduct, BodyWithoutStylesOrToleranceUsesTheFileContext) {
  // Forty entities, the representation among them; carriage returns before line feeds.
  std::string entities;
  // Each point refers to the one before it, and the first to itself, so every line has a number to
  // shift both before the equals sign and inside the brackets.
  for (int n = 1; n <= 40; ++n) {
    if (n == 39) {
      // The plus sign in #+38 is accepted and not copied: the item comes out as #51, that is 38 +
      // 13.
      entities += "#39=MANIFOLD_SURFACE_SHAPE_REPRESENTATION('',(#+38,#2),$);\r\n";
    } else {
      entities += "#" + std::to_string(n) + "=CARTESIAN_POINT('',(" + std::to_string(n) + ".E0,#" +
                  std::to_string(n == 1 ? 1 : n - 1) + "));\r\n";
    }
  }
  StepWriter writer;
  auto product = writer.body_product("Sheet", body_of(entities));
  ASSERT_TRUE(product) << product.error().message();
  const std::string text = writer.text();
  EXPECT_NE(text.find("\n#14=CARTESIAN_POINT('',(1.E0,#14));\n#15=CARTESIAN_POINT('',(2.E0,#14));\n"),
            std::string::npos);
  // The line for #39 would be #52, so the text goes from #51 straight to #53. With neither styles
  // nor a tolerance to write, the product follows at once as #54.
  EXPECT_NE(text.find("\n#51=CARTESIAN_POINT('',(38.E0,#50));\n#53=CARTESIAN_POINT('',(40.E0,#52));\n"
                      "#54=PRODUCT('Sheet','Sheet','',(#3));\n"),
            std::string::npos);
  EXPECT_EQ(text.find("#52="), std::string::npos) << "the representation's number stays unused";
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find("MECHANICAL_DESIGN_GEOMETRIC_PRESENTATION_REPRESENTATION"), std::string::npos);
  // Without a tolerance of its own the body uses #9, the context in the fixed lines. The items are
  // #13 from the fixed lines, then #38 and #2 shifted to #51 and #15, in their given order.
  EXPECT_NE(text.find("#58=MANIFOLD_SURFACE_SHAPE_REPRESENTATION('',(#13,#51,#15),#9);\n"), std::string::npos);
  EXPECT_EQ(*product, (ProductEntities{56, 58}));
  EXPECT_EQ(writer.last(), 59u);
}

TEST(BodyProduct, SecondBodyFollowsTheFirst) {
  const PreciseBody body = body_of(
      "#1=CARTESIAN_POINT('',(0.E0,0.E0,0.E0));\n"
      "#2=EDGE_BASED_WIREFRAME_SHAPE_REPRESENTATION('',(#1),$);\n");
  StepWriter writer;
  ASSERT_TRUE(writer.body_product("a", body));
  EXPECT_EQ(writer.last(), 21u);  // #14, the unused #15, the product's six
  // The second copy of the same body is shifted by 21, not 13: #1 becomes #22, #23 stays unused,
  // and the product takes #24 to #29, with its definition at #26 and its representation at #28.
  auto second = writer.body_product("b", body);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (ProductEntities{26, 28}));
  EXPECT_NE(writer.text().find("#22=CARTESIAN_POINT"), std::string::npos);
  EXPECT_NE(writer.text().find("#28=EDGE_BASED_WIREFRAME_SHAPE_REPRESENTATION('',(#13,#22),#9);"), std::string::npos);
}

TEST(BodyProduct, EntityNumbersOutOfOrderRaiseLastToTheLargest) {
  StepWriter writer;
  // Shifted by 13, the numbers come as 20, 15 and 16. The next free number has to follow the
  // largest, 20, and not the last one read, or the product would reuse numbers from #17 on and
  // collide with #20.
  auto product = writer.body_product(
      "b", body_of("#7=CARTESIAN_POINT('',(0.E0,0.E0,0.E0));\n"
                   "#2=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#7),$);\n"
                   "#3=VERTEX_POINT('',#7);\n"));
  ASSERT_TRUE(product);
  EXPECT_EQ(*product, (ProductEntities{23, 25}));
  EXPECT_NE(writer.text().find("#20=CARTESIAN_POINT('',(0.E0,0.E0,0.E0));\n#16=VERTEX_POINT('',#20);\n#21=PRODUCT("),
            std::string::npos);
}

TEST(BodyProduct, Failures) {
  // It is numbered #9 so that it doesn't clash with the #1 or #10 of the cases, and it lets them
  // fail for their own reason, not for want of a representation.
  const std::string rep = "#9=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#1),$);\n";
  struct Case {
    std::string entities;
    const char* message;
  };
  // Numbers have to fit in 64 bits after the shift too: 18446744073709551610 is in range, but
  // adding 13 passes the limit by 8. Before the equals sign the whole text must be a number, so
  // "1a" has an invalid digit; in a reference the digits end at the first other character, so
  // "#x2" counts as empty. A second representation is ambiguous, but if its item list is bad, that
  // is reported first.
  const Case cases[] = {
      {"#1CARTESIAN_POINT('',(0.E0,0.E0,0.E0));\n" + rep, "잘못된 형상 레코드"},
      {"#=CARTESIAN_POINT('',(0.E0,0.E0,0.E0));\n" + rep, "cannot parse integer from empty string"},
      {"#1a=CARTESIAN_POINT('',(0.E0,0.E0,0.E0));\n" + rep, "invalid digit found in string"},
      {"#+=CARTESIAN_POINT('',(0.E0,0.E0,0.E0));\n" + rep, "invalid digit found in string"},
      {"# 1=CARTESIAN_POINT('',(0.E0,0.E0,0.E0));\n" + rep, "invalid digit found in string"},
      {"#99999999999999999999=CARTESIAN_POINT('',(0.E0,0.E0,0.E0));\n" + rep, "number too large to fit in target type"},
      {"#18446744073709551615=CARTESIAN_POINT('',(0.E0,0.E0,0.E0));\n" + rep, "number too large to fit in target type"},
      {"#1=VERTEX_POINT('',#);\n" + rep, "cannot parse integer from empty string"},
      {"#1=VERTEX_POINT('',#x2);\n" + rep, "cannot parse integer from empty string"},
      {"#1=VERTEX_POINT('',#18446744073709551610);\n" + rep, "number too large to fit in target type"},
      {rep + "#10=MANIFOLD_SURFACE_SHAPE_REPRESENTATION('',(#1),$);\n", "모호한 본체 표현"},
      {rep + "#10=MANIFOLD_SURFACE_SHAPE_REPRESENTATION('',(),$);\n", "잘못된 형상 참조"},
      {"#1=CARTESIAN_POINT('',(0.E0,0.E0,0.E0));\n", "정밀 형상 표현이 없습니다."},
      {"#1=SHAPE_REPRESENTATION('',(#2),#9);\n", "정밀 형상 표현이 없습니다."},             // has a context
      {"#1=REPRESENTATION('',(#2),$);\n", "정밀 형상 표현이 없습니다."},                    // not a shape representation
      {"#1=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#2, #3),$);\n", "잘못된 형상 참조"},
      {"#1=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#2,),$);\n", "잘못된 형상 참조"},
      {"#1=ADVANCED_BREP_SHAPE_REPRESENTATION('',(2),$);\n", "잘못된 형상 참조"},
      {"", "정밀 형상 표현이 없습니다."},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh writer, so the shift is 13 every time and nothing from a failed body
    // carries over into the next.
    StepWriter writer;
    auto product = writer.body_product("b", body_of(c.entities));
    ASSERT_FALSE(product) << c.entities;
    EXPECT_EQ(product.error().message(), c.message) << c.entities;
    EXPECT_EQ(product.error().kind(), ErrorKind::Other);
  }
}

TEST(BodyProduct, StepRefs) {
  struct Case {
    std::string items;
    std::uint64_t base;
    std::optional<std::vector<std::uint64_t>> numbers;
  };
  // The base is added to each number: with base 10, #3 and #17 give 13 and 27. Zero and a plus
  // sign are allowed. The largest 64-bit number passes with base 0 and fails with base 1, as the
  // sum would overflow.
  const Case cases[] = {
      {"#1", 0, std::vector<std::uint64_t>{1}},
      {"#3,#17", 10, std::vector<std::uint64_t>{13, 27}},
      {"#+5,#0", 2, std::vector<std::uint64_t>{7, 2}},
      {"#18446744073709551615", 0, std::vector<std::uint64_t>{UINT64_MAX}},
      {"#18446744073709551615", 1, std::nullopt},
      {"#18446744073709551616", 0, std::nullopt},
      {"", 0, std::nullopt},
      {"#", 0, std::nullopt},
      {"#1,", 0, std::nullopt},
      {",#1", 0, std::nullopt},
      {"#1,,#2", 0, std::nullopt},
      {"# 1", 0, std::nullopt},
      {"#1 ", 0, std::nullopt},
      {"1", 0, std::nullopt},
      {"#-1", 0, std::nullopt},
      {"##1", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto numbers = parse_step_refs(c.items, c.base);
    if (c.numbers) {
      ASSERT_TRUE(numbers) << c.items;
      EXPECT_EQ(*numbers, *c.numbers) << c.items;
    } else {
      ASSERT_FALSE(numbers) << c.items;
      // Every kind of bad list gives this one message, whether it is empty, has a stray comma or
      // space, or overflows; one bad item fails the whole list.
      EXPECT_EQ(numbers.error().message(), "잘못된 형상 참조") << c.items;
    }
  }
}

}  // namespace
}  // namespace tessora::solidworks
