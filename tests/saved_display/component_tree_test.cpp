// The component tree of an assembly from its stored XML.
#include "saved_display/component_tree.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "fixtures.hpp"
#include "saved_display/xml.hpp"

namespace tessora::saved_display {
namespace {

using fixtures::ByteVector;
using fixtures::TreeXmlWriter;
using fixtures::transform_text;

// The map holds just the tree stream, so whatever the reader returns comes from this XML.
StreamMap tree_streams(const std::string& xml) {
  return {{"swXmlContents/COMPINSTANCETREE", ByteVector(xml.begin(), xml.end())}};
}

// The reader appends to a bundle that already has its root. Id 1 is taken here, so components are
// numbered from 2 and those at the top level get parentId 1.
DisplayBundle root_only() {
  DisplayBundle bundle;
  bundle.nodes.push_back(Json{{"id", 1}, {"parentId", nullptr}, {"name", "Frame"}});
  return bundle;
}

// The bundle is handed to out whether or not the read succeeded, so callers check the returned
// components before they rely on the nodes.
std::optional<std::vector<AssemblyComponent>> read_tree(const std::string& xml, DisplayBundle* out = nullptr) {
  DisplayBundle bundle = root_only();
  auto components = read_component_tree(tree_streams(xml), bundle);
  if (out) *out = std::move(bundle);
  return components;
}

// Frame with Bracket-2 (a part, moved) and Hinge-1 (a sub-assembly holding Pin-1).
std::string frame_xml(const fixtures::Attributes& pin_extra = {}, const fixtures::Attributes& hinge_extra = {}) {
  TreeXmlWriter w;
  const auto frame = w.top_assembly("Frame");
  // Bracket gets its configuration name here, with the part, while the first test gives Pin's on
  // the reference; both ways end up in the component records.
  const auto bracket = w.part("Bracket", {{"swConfigurationName", "Long"}});
  const auto hinge = w.model(w.file("D:\\Lib\\Hinge.SLDASM", "ASSEMBLY"));
  const auto pin = w.part("Pin");
  // transform_text takes the nine rotation numbers row by row, then the shift in metres. The
  // reader gives millimetres, so 0.01, 0.02, 0.03 appear as 10, 20, 30 in the last column of the
  // node's matrix.
  w.reference(frame, bracket, "Bracket", 2, {{"swTransform", transform_text({0, -1, 0, 1, 0, 0, 0, 0, 1}, {0.01, 0.02, 0.03})}});
  w.reference(frame, hinge, "Hinge", 1, hinge_extra);
  w.reference(hinge, pin, "Pin", 1, pin_extra);
  return w.xml();
}

TEST(ComponentTree, NodesRecordsAndPlacements) {
  DisplayBundle bundle;
  const auto components = read_tree(frame_xml({{"swComponentName", "Pin (shown)"}, {"swConfigurationName", "Short"},
                                                {"swTransform", transform_text({1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0.5})}},
                                               {{"swTransform", transform_text({1, 0, 0, 0, 0, -1, 0, 1, 0}, {1, 0, 0})},
                                                {"swHidden", "YES"}}),
                                     &bundle);
  ASSERT_TRUE(components);
  ASSERT_EQ(bundle.nodes.size(), 4u);
  // Comparing the dumped text fixes the order of the members and the way numbers are written as
  // well as their values.
  EXPECT_EQ(bundle.nodes[1].dump(),
            R"({"id":2,"parentId":1,"name":"Bracket-2","key":["Bracket-2@Frame",null],)"
            R"("matrix":[0.0,-1.0,0.0,10.0,1.0,0.0,0.0,20.0,0.0,0.0,1.0,30.0],"hidden":false})");
  // A sub-assembly node only groups its children: it has no key, matrix or hidden flag, even
  // though the hinge's reference carries both a transform and swHidden.
  EXPECT_EQ(bundle.nodes[2].dump(), R"({"id":3,"parentId":1,"name":"Hinge-1"})");
  // The pin's placement is the hinge's times its own: (0, 0, 500) turned by the hinge, plus (1000, 0, 0).
  EXPECT_EQ(bundle.nodes[3]["key"], Json::array({"Hinge-1@Frame/Pin-1@Hinge", nullptr}));
  // swComponentName changes the name shown in the tree, but the key and the component's path go on
  // using Pin-1.
  EXPECT_EQ(bundle.nodes[3]["name"], "Pin (shown)");
  EXPECT_EQ(bundle.nodes[3]["parentId"], 3);
  EXPECT_EQ(bundle.nodes[3]["hidden"], true);  // inherited from the hidden hinge
  const std::vector<double> pin = bundle.nodes[3]["matrix"];
  // The second row shows the order of the product: the hinge's row (0, 0, -1) times the pin's
  // shift (0, 0, 500) gives -500. Multiplied the other way round, the shift would be (1000, 0,
  // 500).
  const std::vector<double> expected = {1, 0, 0, 1000, 0, 0, -1, -500, 0, 1, 0, 0};
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(pin[i], expected[i], 1e-9) << i;

  // Parts alone become components, so there are two records for three nodes below the root. The
  // hinge survives in the pin's key and path, and the 1 and the 3 in the records equal the
  // parentId of each part's node.
  ASSERT_EQ(components->size(), 2u);
  EXPECT_EQ(components->at(0), (AssemblyComponent{"Bracket-2@Frame", "Bracket-2", "C:\\Work\\Bracket.SLDPRT", "Long",
                                                  "Bracket", 1, false}));
  EXPECT_EQ(components->at(1), (AssemblyComponent{"Hinge-1@Frame/Pin-1@Hinge", "Hinge-1/Pin-1", "C:\\Work\\Pin.SLDPRT",
                                                  "Short", "Pin", 3, false}));
}

TEST(ComponentTree, ReadFromTheFileAsFromItsStreams) {
  fixtures::TempDir dir;
  const std::string xml = frame_xml({{"swIsVirtualComponent", "YES"}});
  const auto path = dir.write("Frame.SLDASM", fixtures::container({{"swXmlContents/COMPINSTANCETREE",
                                                                    ByteVector(xml.begin(), xml.end())}}));
  const auto tree = read_assembly_tree(path);
  ASSERT_TRUE(tree);
  DisplayBundle bundle;
  const auto components = read_tree(xml, &bundle);
  ASSERT_TRUE(components);
  EXPECT_EQ(tree->components, *components);
  // frame_xml puts its first argument on the pin's reference, and the pin is the last component.
  EXPECT_TRUE(tree->components.back().is_virtual);
  ASSERT_EQ(tree->nodes.size(), bundle.nodes.size());
  // The loop starts at node 0, so the root that read_assembly_tree makes for itself must equal the
  // one from root_only.
  for (std::size_t i = 0; i < bundle.nodes.size(); ++i) EXPECT_EQ(tree->nodes[i], bundle.nodes[i]);

  const auto missing = read_assembly_tree(dir.path() / "missing.SLDASM");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Os);
  // The container can be read but has no tree stream. That is reported with the fixed message and
  // kind Other, apart from the Os error of a file that cannot be opened.
  const auto not_a_tree = read_assembly_tree(dir.write("Empty.SLDASM", fixtures::container({{"Other", {1}}})));
  ASSERT_FALSE(not_a_tree);
  EXPECT_EQ(not_a_tree.error().kind(), ErrorKind::Other);
  EXPECT_EQ(not_a_tree.error().message(), kUnreadableAssemblyTree);
}

TEST(ComponentTree, WhatMakesTheWholeTreeUnreadable) {
  // Builds an assembly with a single part, so the transform is the one thing that differs between
  // the cases.
  auto with_transform = [](const std::string& transform) {
    TreeXmlWriter w;
    const auto top = w.top_assembly("A");
    w.reference(top, w.part("P"), "P", 1, {{"swTransform", transform}});
    return w.xml();
  };
  const std::string identity = transform_text();
  // Cutting at the last space removes the sixteenth number.
  const std::string fifteen = identity.substr(0, identity.rfind(' '));
  struct Case {
    const char* what;
    std::string xml;
    bool readable;
  };
  // A transform must be exactly 16 finite decimal numbers that describe a rigid placement, with
  // the shift in numbers 13 to 15. A reflection has determinant -1 and still passes, since its
  // rows are perpendicular and of length 1. The sheared rows (1, 0, 0) and (0.1, 1, 0) have the
  // product 0.1 instead of 0, and 1e999 is beyond the range of a double. The string literals are
  // split after the byte escapes because a following 0 would be read as part of the escape.
  const Case cases[] = {
      {"the identity", with_transform(identity), true},
      {"tabs and line breaks between numbers", with_transform("1\t0 0 0\n0 1 0 0\r\n0 0 1 0 0.1 0.2 0.3 1"), true},
      {"other Unicode white space", with_transform("1\xC2\xA0" "0 0 0\xE2\x80\x83" "0 1 0 0\xE3\x80\x80" "0 0 1 0 0 0 0 1"), true},
      {"a reflection is rigid", with_transform(transform_text({-1, 0, 0, 0, 1, 0, 0, 0, 1})), true},
      {"15 numbers", with_transform(fifteen), false},
      {"17 numbers", with_transform(identity + " 0"), false},
      {"not a number", with_transform("1 0 0 0 0 1 0 0 0 0 1 0 0 0 x 1"), false},
      {"hexadecimal", with_transform("1 0 0 0 0 1 0 0 0 0 1 0 0x1 0 0 1"), false},
      {"infinity", with_transform("1 0 0 0 0 1 0 0 0 0 1 0 1e999 0 0 1"), false},
      {"a scale of 2", with_transform(transform_text({2, 0, 0, 0, 2, 0, 0, 0, 2})), false},
      {"m15 of 2", with_transform("1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 2"), false},
      {"a bottom row entry", with_transform("1 0 0 0.001 0 1 0 0 0 0 1 0 0 0 0 1"), false},
      {"sheared", with_transform("1 0 0 0 0.1 1 0 0 0 0 1 0 0 0 0 1"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_tree(c.xml).has_value(), c.readable) << c.what;
}

TEST(ComponentTree, ConfigurationsSuppressionAndStructure) {
  auto tree = [](auto&& build) {
    TreeXmlWriter w;
    build(w);
    return w.xml();
  };
  struct Case {
    const char* what;
    std::string xml;
    // The number of parts expected, or nullopt where the whole tree must be refused.
    std::optional<std::size_t> components;
  };
  const Case cases[] = {
      {"two configurations, none marked",
       tree([](TreeXmlWriter& w) {
         const auto top = w.top_assembly("A");
         // top_assembly has already written one configuration, so this makes two, and nothing
         // tells which of them is current.
         w.configuration(top);
         w.reference(top, w.part("P"), "P", 1);
       }),
       std::nullopt},
      {"two marked",
       tree([](TreeXmlWriter& w) {
         // The model is put together by hand here because top_assembly would add a third, unmarked
         // configuration.
         const auto top = w.model(w.file("A.SLDASM", "ASSEMBLY"));
         w.configuration(top, {{"swMostRecentConfiguration", "YES"}});
         w.configuration(top, {{"swMostRecentConfiguration", "YES"}});
         w.reference(top, w.part("P"), "P", 1);
       }),
       std::nullopt},
      {"one of two marked",
       tree([](TreeXmlWriter& w) {
         const auto top = w.top_assembly("A");
         w.configuration(top, {{"swMostRecentConfiguration", "YES"}});
         w.reference(top, w.part("P"), "P", 1);
       }),
       1},
      {"suppressed components leave nothing; \"yes\" does not suppress",
       tree([](TreeXmlWriter& w) {
         const auto top = w.top_assembly("A");
         const auto p = w.part("P");
         // The comparison is exact and depends on case: P-1 is dropped and P-2, marked "yes",
         // stays, which leaves one component.
         w.reference(top, p, "P", 1, {{"swSuppressed", "YES"}});
         w.reference(top, p, "P", 2, {{"swSuppressed", "yes"}});
       }),
       1},
      {"only suppressed components",
       tree([](TreeXmlWriter& w) {
         const auto top = w.top_assembly("A");
         // A tree left without parts counts as unreadable and does not give an empty list; the
         // next case reaches the same end with an empty sub-assembly.
         w.reference(top, w.part("P"), "P", 1, {{"swSuppressed", "YES"}});
       }),
       std::nullopt},
      {"only a sub-assembly without parts",
       tree([](TreeXmlWriter& w) {
         const auto top = w.top_assembly("A");
         w.reference(top, w.model(w.file("S.SLDASM", "ASSEMBLY")), "S", 1);
       }),
       std::nullopt},
      {"a document type other than PART and ASSEMBLY",
       tree([](TreeXmlWriter& w) {
         const auto top = w.top_assembly("A");
         w.reference(top, w.part("P"), "P", 1);
         // P-1 is fine by itself, but one model of another type refuses the tree instead of being
         // passed over.
         w.reference(top, w.model(w.file("D.SLDDRW", "DRAWING")), "D", 1);
       }),
       std::nullopt},
      {"a reference to a model that does not exist",
       tree([](TreeXmlWriter& w) {
         const auto top = w.top_assembly("A");
         w.reference(top, "999", "P", 1);
       }),
       std::nullopt},
      {"a model that contains an ancestor",
       tree([](TreeXmlWriter& w) {
         const auto top = w.top_assembly("A");
         const auto sub = w.model(w.file("S.SLDASM", "ASSEMBLY"));
         w.reference(top, w.part("P"), "P", 1);
         w.reference(top, sub, "S", 1);
         // S holds A again, so following the references would go round without end.
         w.reference(sub, top, "A", 1);
       }),
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto components = read_tree(c.xml);
    // Reduces the list to its length, so that "unreadable" and "wrong count" are both caught by
    // one comparison.
    EXPECT_EQ(components ? std::optional(components->size()) : std::nullopt, c.components) << c.what;
  }
}

TEST(ComponentTree, ALaterModelWithTheSameIdReplacesTheEarlierAndAttributesAreRequired) {
  const std::string xml =
      R"(<swSolidWorks><swFile id="1" swDocType="ASSEMBLY" swPath="A.SLDASM"/>)"
      R"(<swFile id="2" swDocType="ASSEMBLY" swPath="S.SLDASM"/><swFile id="3" swDocType="PART" swPath="P.SLDPRT"/>)"
      R"(<swModel id="10" swFileRef="1"><swReference swModelRef="11" swName="X" swReferenceNumber="1" swTransform="1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"/></swModel>)"
      R"(<swModel id="11" swFileRef="2"/><swModel id="11" swFileRef="3"/>)"
      R"(<swConfiguration swModelRef="10"/></swSolidWorks>)";
  const auto components = read_tree(xml);
  ASSERT_TRUE(components);
  // Model 11 is first a sub-assembly and then a part. Had the first one been kept, X-1 would have
  // no parts below it and the tree would be refused.
  EXPECT_EQ(components->at(0).file_path, "P.SLDPRT");
  EXPECT_EQ(components->at(0).key, "X-1@A");
  for (const char* attribute : {"swName=\"X\"", "swReferenceNumber=\"1\"", "swTransform=", "swModelRef=\"11\""}) {
    std::string spoiled = xml;
    // Overwriting the first two letters turns swName into zzName, for example. The XML stays
    // well-formed, so the refusal comes from the missing attribute. The search text for swModelRef
    // includes its value 11 because the configuration has an swModelRef too.
    spoiled.replace(spoiled.find(attribute), 2, "zz");
    EXPECT_FALSE(read_tree(spoiled)) << attribute;
  }
}

// Builds a chain of `levels` assemblies, L0 to L(levels - 1), with one part in the last. With
// levels = 1 the part sits directly in L0.
std::string nested_xml(int levels) {
  TreeXmlWriter w;
  std::string parent = w.top_assembly("L0");
  for (int i = 1; i < levels; ++i) {
    const auto sub = w.model(w.file("L" + std::to_string(i) + ".SLDASM", "ASSEMBLY"));
    w.reference(parent, sub, "L" + std::to_string(i), 1);
    parent = sub;
  }
  w.reference(parent, w.part("P"), "P", 1);
  return w.xml();
}

TEST(ComponentTree, NestingDepth) {
  // 129 assemblies put the part 129 references below the top, the deepest that is read; one more
  // level refuses the tree.
  EXPECT_TRUE(read_tree(nested_xml(129)));
  EXPECT_FALSE(read_tree(nested_xml(130)));
}

TEST(ComponentTree, ASubAssemblyUsedOverAndOverIsRefusedQuickly) {
  // Ten uses of each level, twelve levels deep: 10^12 components if walked.
  TreeXmlWriter w;
  std::string parent = w.top_assembly("L0");
  for (int i = 1; i < 12; ++i) {
    const auto sub = w.model(w.file("L" + std::to_string(i) + ".SLDASM", "ASSEMBLY"));
    // A level is stored once and referenced ten times, so the XML has just 11 x 10 + 1 = 111
    // references while the number of nodes to visit grows tenfold per level. A limit on the size
    // of the text would not catch this.
    for (int k = 1; k <= 10; ++k) w.reference(parent, sub, "L" + std::to_string(i), k);
    parent = sub;
  }
  w.reference(parent, w.part("P"), "P", 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(read_tree(w.xml()));
  // Walking every use would never end; refused at the node limit it takes half a second, but up
  // to half a minute under the address sanitizer on a loaded machine. The bound only tells the two
  // apart.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
}

TEST(ComponentTree, TextEncodingAndDocumentType) {
  const std::string xml = frame_xml();
  struct Case {
    const char* what;
    std::string text;
    bool readable;
  };
  // Byte order marks, even repeated, are dropped from the front and NULs from the end, but a NUL
  // in front is an error. The bytes C0 AF are an overlong form that UTF-8 forbids. The document
  // type case first removes the writer's first line, so that the declaration opens the text.
  const Case cases[] = {
      {"plain", xml, true},
      {"byte order marks and NUL characters around it", "\xEF\xBB\xBF\xEF\xBB\xBF" + xml + std::string(3, '\0'), true},
      {"a NUL before the text", std::string(1, '\0') + xml, false},
      {"invalid UTF-8", xml.substr(0, 60) + "\xC0\xAF" + xml.substr(60), false},
      {"a document type", "<!DOCTYPE swSolidWorks>" + xml.substr(xml.find('\n') + 1), false},
      {"not well-formed", xml.substr(0, xml.size() - 5), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_tree(c.text).has_value(), c.readable) << c.what;
}

TEST(Xml, ADocumentTypeWithNestedEntitiesFailsAtOnce) {
  std::string text = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  for (int i = 1; i < 10; ++i) {
    text += "<!ENTITY lol" + std::to_string(i) + " \"";
    // Entity lol1 is ten times &lol; and each later one is ten times the one before, so &lol9;
    // stands for 10^9 copies of "lol", about 3 GB of text if it were expanded.
    for (int k = 0; k < 10; ++k) text += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    text += "\">";
  }
  text += "]><swSolidWorks a=\"&lol9;\"/>";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(parse_xml(text));
  // The time limit matters as much as the result: a parser that expanded the entities first and
  // failed later would not meet it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(read_tree(text));
}

TEST(Xml, LocalNamesAndAttributesWithoutNamespace) {
  const auto doc = parse_xml(R"(<a:root xmlns:a="urn:x" xmlns="urn:y"><child k="1 &amp; 2" a:k="no"/><b:x xmlns:b="urn:z"/></a:root>)");
  ASSERT_TRUE(doc);
  // Elements lie in one flat list in document order and refer to their children by index, so the
  // root is 0 and its children are 1 and 2.
  ASSERT_EQ(doc->elements.size(), 3u);
  EXPECT_EQ(doc->elements[0].name, "root");
  EXPECT_EQ(doc->elements[0].children, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(doc->elements[1].name, "child");
  // a:k has a namespace and is left out. If it were kept under its local name, it would clash with
  // k and "no" could be returned for it.
  ASSERT_EQ(doc->elements[1].attributes.size(), 1u);
  EXPECT_EQ(*doc->elements[1].attribute("k"), "1 & 2");
  EXPECT_EQ(doc->elements[2].name, "x");
  EXPECT_FALSE(parse_xml(R"(<a:root/>)"));  // an undeclared prefix is not well-formed
}

}  // namespace
}  // namespace tessora::saved_display
