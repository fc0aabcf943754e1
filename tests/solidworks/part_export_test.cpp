// The products of a part: one body named after the part, several placed under it, the display
// colours each body gets, and the temporary file the text goes to.
#include "solidworks/part_export.hpp"

#include <gtest/gtest.h>

namespace tessora::solidworks {
namespace {

namespace sd = saved_display;

// The text holds three linked entities, with a shell that lists no faces, so the products can be
// written without converting any geometry. A nullopt name makes an unnamed body.
PreciseBody body(std::optional<std::string> name, bool warning = false) {
  return {"#1=MANIFOLD_SOLID_BREP('',#2);\n#2=CLOSED_SHELL('',());\n"
          "#3=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#1),$);\n",
          {},
          std::move(name),
          warning};
}

// A match is ten characters long, so the name starts at offset 10 and runs to the next quote. The
// equals sign and opening quote in the pattern keep PRODUCT_DEFINITION entities out of the list.
std::vector<std::string> product_names(const std::string& text) {
  std::vector<std::string> names;
  for (std::size_t at = 0; (at = text.find("=PRODUCT('", at)) != std::string::npos; ++at) {
    const std::size_t start = at + 10;
    names.push_back(text.substr(start, text.find('\'', start) - start));
  }
  return names;
}

// A lone body adds no assembly level: the one product is Bracket, not Boss-Extrude1.
TEST(PartExport, OneBodyTakesThePartName) {
  StepWriter writer;
  auto one = write_part_product(writer, "Bracket", {body("Boss-Extrude1")}, {}, nullptr);
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_FALSE(one->geometry_warning);
  const std::string text = std::move(writer).finish();
  EXPECT_EQ(product_names(text), std::vector<std::string>{"Bracket"});
  EXPECT_EQ(text.find("NEXT_ASSEMBLY_USAGE_OCCURRENCE"), std::string::npos);
}

// An unnamed body takes the part name and its position counted from 1, here Bracket 2 for the
// second of three. One body's warning is enough to mark the whole part.
TEST(PartExport, SeveralBodiesArePlacedUnderThePart) {
  StepWriter writer;
  auto three = write_part_product(writer, "Bracket", {body("A"), body(std::nullopt, true), body("C")}, {}, nullptr);
  ASSERT_TRUE(three) << three.error().message();
  EXPECT_TRUE(three->geometry_warning);
  const std::string text = std::move(writer).finish();
  EXPECT_EQ(product_names(text), (std::vector<std::string>{"Bracket", "A", "Bracket 2", "C"}));
  std::size_t placements = 0;
  for (std::size_t at = 0; (at = text.find("NEXT_ASSEMBLY_USAGE_OCCURRENCE('','", at)) != std::string::npos; ++at) {
    ++placements;
  }
  EXPECT_EQ(placements, 3u);
}

// The order of choice is the part's own colours, then the entry under the body's name, then the
// entry under the empty name, then null.
TEST(PartExport, DisplayColoursOfABody) {
  const sd::PartDisplayColors part{0x112233, {}}, named{0x445566, {}}, unnamed{0x778899, {}};
  const sd::DisplayColors map = {{"A", named}, {"", unnamed}};
  const sd::DisplayColors only_named = {{"A", named}};
  EXPECT_EQ(body_display_colours(&part, map, body("A")), &part);
  EXPECT_EQ(*body_display_colours(nullptr, map, body("A")), named);
  EXPECT_EQ(*body_display_colours(nullptr, map, body("B")), unnamed);
  EXPECT_EQ(*body_display_colours(nullptr, map, body(std::nullopt)), unnamed);
  EXPECT_EQ(body_display_colours(nullptr, only_named, body("B")), nullptr);
  EXPECT_EQ(body_display_colours(nullptr, {}, body("A")), nullptr);

  StepWriter writer;
  ASSERT_TRUE(write_part_product(writer, "Bracket", {body("A")}, map, nullptr));
  // The map reaches the text through the body's name: 0x445566 gives 68/255, 85/255 and 102/255,
  // the three numbers expected here.
  EXPECT_NE(std::move(writer).finish().find("COLOUR_RGB('',0.26666666666666666,0.3333333333333333,0.4)"),
            std::string::npos);
}

// The file is read without a seek, so it must be handed over positioned at its start, not after
// the text just written.
TEST(PartExport, TemporaryFileFromTheStart) {
  auto file = write_step_temp_file("ISO-10303-21;\nEND-ISO-10303-21;\n");
  ASSERT_TRUE(file) << file.error().message();
  std::string back(64, '\0');
  auto n = file->read(std::as_writable_bytes(std::span(back)));
  ASSERT_TRUE(n);
  EXPECT_EQ(back.substr(0, *n), "ISO-10303-21;\nEND-ISO-10303-21;\n");
}

}  // namespace
}  // namespace tessora::solidworks
