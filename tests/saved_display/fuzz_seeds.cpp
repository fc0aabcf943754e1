// Writes a fuzz target's seed corpus, small files of each layout, into the folder given. The
// second argument names the target's seed set: saved_display (the default), appearance,
// component_tree, assembly_display or configurations.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "fixtures.hpp"

using namespace tessora::saved_display::fixtures;

namespace {

// Writes one corpus file: the mode byte, where one is given, then the body unchanged. For the
// saved_display target the byte is the selector its entry point strips off, so 0 sends the body to
// the container reader and 1 to the display-list parser. Seeds without a mode start directly with
// their content.
void seed(const std::filesystem::path& folder, const std::string& name, std::optional<std::uint8_t> mode,
          const ByteVector& body) {
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary);
  if (mode) out.put(static_cast<char>(*mode));
  out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
}

ByteVector text_bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Puts the size in front as four bytes, lowest first: a piece of 300 bytes starts with 2C 01 00
// 00. An empty piece still yields four zero bytes, so a reader can tell "present but empty" from
// the next piece.
ByteVector length_prefixed(const ByteVector& piece) {
  ByteVector out;
  for (int s = 0; s < 32; s += 8) out.push_back(static_cast<std::uint8_t>(piece.size() >> s));
  out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

// Joins the pieces with nothing between them, so boundaries must come from length prefixes or from
// the content itself.
ByteVector concat(std::initializer_list<ByteVector> parts) {
  ByteVector out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <corpus-folder> [seed set]\n", argv[0]);
    return 2;
  }
  // Every set is written below a scratch root; the chosen one is then moved into place.
  const std::filesystem::path folder = argv[1];
  const std::string set = argc == 3 ? argv[2] : "saved_display";
  const std::filesystem::path root = folder / ".seed-sets";

  // The first body covers one strip of four vertices with normals. The second covers two strips of
  // three without normals and a face with no vertices, so one small stream reaches the plain and
  // the odd cases.
  const ByteVector display = DisplayListWriter().face({4}).body("Solid/Boss1").face({3, 3}, false).face({}).body("Cut2").take();
  seed(root / "saved_display", "sectioned", 0,
       sectioned_file({{.name = "Contents/DisplayLists", .content = display}, {.name = "Header2", .content = {1, 2, 3}}}));
  seed(root / "saved_display", "ole", 0, ole_file({{"Contents/DisplayLists", display}, {"Contents/Config-0-Partition", {1, 2}}}));
  // The same bytes without a container: the odd mode byte takes them straight to the parser.
  seed(root / "saved_display", "display-lists", 1, display);

  // The first face record carries its visual properties in full, the second only a back reference.
  // Another full set of properties then follows outside the face records.
  const ByteVector part_faces = DisplayListWriter()
                                    .face({3})
                                    .bytes(part_face_records(surf_id_text(1), 11, visual_properties(0xC00000), 4))
                                    .face({3})
                                    .bytes(part_face_records(surf_id_text(2), 12, back_reference(4)))
                                    .bytes(visual_properties(0x102030))
                                    .take();
  // Two components, so that a section has to end where the next begins. Face 2 refers back instead
  // of repeating its properties, and the two bodies are written in different forms.
  const ByteVector sections = AssemblyAppearanceWriter()
                                  .component("P-1@A")
                                  .face(1, visual_properties(0xC00000, 0x8005))
                                  .face(2, back_reference(3), std::nullopt)
                                  .body(visual_properties(0x00A000, 0x8009))
                                  .component("Bracket-1@Frame")
                                  .face(3, visual_properties(0x0000F0, 0x8005))
                                  .body(visual_properties(0x00A000, 0x8033), AssemblyAppearanceWriter::BodyForm::NewObject)
                                  .take();
  seed(root / "appearance", "part-faces", std::nullopt, part_faces);
  seed(root / "appearance", "assembly-sections", std::nullopt, sections);

  // A nested tree: Frame holds Bracket and the hidden Hinge, and Hinge holds Pin twice, the second
  // suppressed. Bracket's transform is a quarter turn about z with an offset of 0.1 along x.
  TreeXmlWriter tree;
  const auto top = tree.top_assembly("Frame");
  const auto hinge = tree.model(tree.file("C:\\Work\\Hinge.SLDASM", "ASSEMBLY"));
  const auto pin = tree.part("Pin", {{"swConfigurationName", "Default"}});
  tree.reference(top, tree.part("Bracket"), "Bracket", 1, {{"swTransform", transform_text({0, -1, 0, 1, 0, 0, 0, 0, 1}, {0.1, 0, 0})}});
  tree.reference(top, hinge, "Hinge", 1, {{"swHidden", "YES"}});
  tree.reference(hinge, pin, "Pin", 1);
  tree.reference(hinge, pin, "Pin", 2, {{"swSuppressed", "YES"}});
  const ByteVector xml = text_bytes(tree.xml());
  seed(root / "component_tree", "frame", std::nullopt, xml);

  // One part placed three times. The instance numbers 1 to 3 matter, because the directory below
  // names its records Bolt-1@Frame to Bolt-3@Frame.
  TreeXmlWriter bolts;
  const auto bolt_top = bolts.top_assembly("Frame");
  const auto bolt = bolts.part("Bolt");
  for (int i = 1; i <= 3; ++i) bolts.reference(bolt_top, bolt, "Bolt", i);
  const ByteVector bolts_xml = text_bytes(bolts.xml());
  const ByteVector directory = DirectoryWriter()
                                   .record("Bolt-1@Frame", 0, 100, "T", 7)
                                   .record("Bolt-2@Frame", 100, 200, "")
                                   .record("Bolt-3@Frame", 0, 300, "T", 7, 8)
                                   .take();
  // The headers repeat numbers of the directory: 7 and 100 from the Bolt-1 record, then 7 and 300
  // from the Bolt-3 record. One face follows the first header and two follow the second, as their
  // last arguments say.
  const ByteVector tessellation = DisplayListWriter()
                                      .bytes(instance_header(7, 100, 1))
                                      .face({3})
                                      .bytes(instance_header(7, 300, 2))
                                      .face({4})
                                      .face({3})
                                      .take();
  const ByteVector pairs = concat({stored_string("Bolt-1@Frame"), stored_string("Default"),
                                   stored_string("C:\\Work\\Bolt.SLDPRT"), DisplayListWriter().face({3}).take(), sections});
  // Tree and directory carry a length, the tessellation does not: it is the last piece and runs to
  // the end of the input.
  seed(root / "assembly_display", "directory", std::nullopt,
       concat({length_prefixed(bolts_xml), length_prefixed(directory), tessellation}));
  // The empty directory keeps its prefix, so the third piece still starts in the same way as in
  // the seed above.
  seed(root / "assembly_display", "display-list", std::nullopt,
       concat({length_prefixed(bolts_xml), length_prefixed({}), pairs}));

  const std::string features =
      "<?xml version=\"1.0\"?><swSolidWorks><swModel swConfigurationId=\"0\" swConfigurationName=\"Default\"/>"
      "<swConfiguration swID=\"0\" swName=\"Default\" swMostRecentConfiguration=\"YES\"/></swSolidWorks>";
  seed(root / "configurations", "plain", 0, text_bytes(features));
  // Mode 1 marks the compressed form, in which four bytes stand before the zlib stream.
  seed(root / "configurations", "compressed", 1, concat({{1, 2, 3, 4}, zlib_compress(text_bytes(features))}));

  // By now each known set has its folder, so a missing one means the name was mistyped. The
  // scratch root is removed before leaving, or it would stay inside the corpus.
  if (!std::filesystem::exists(root / set)) {
    std::fprintf(stderr, "no seed set %s\n", set.c_str());
    std::filesystem::remove_all(root);
    return 2;
  }
  // Files of the same name are replaced, so a second run refreshes the seeds, while inputs with
  // other names stay in the corpus.
  for (const auto& entry : std::filesystem::directory_iterator(root / set))
    std::filesystem::copy_file(entry.path(), folder / entry.path().filename(),
                               std::filesystem::copy_options::overwrite_existing);
  std::filesystem::remove_all(root);
  return 0;
}
