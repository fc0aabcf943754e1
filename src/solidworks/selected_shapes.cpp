#include "solidworks/selected_shapes.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <unordered_map>

#include "base/text.hpp"
#include "saved_display/component_tree.hpp"
#include "saved_display/part_display.hpp"
#include "solidworks/assembly_export.hpp"
#include "solidworks/assembly_source.hpp"
#include "solidworks/body_match.hpp"
#include "solidworks/part_export.hpp"
#include "solidworks/path_names.hpp"
#include "solidworks/precise_bodies.hpp"
#include "solidworks/read_failure.hpp"
#include "solidworks/reference_index.hpp"
#include "xt/reader.hpp"
#include "xt/repeated_fits.hpp"
#include "solidworks/shapes_bundle.hpp"

namespace tessora::solidworks {

namespace sd = saved_display;

namespace {

// The part files of the requested components of an assembly, looked up afresh.
Result<std::map<std::string, PartFile>> requested_sources(const std::filesystem::path& assembly,
                                                          const std::vector<ShapeKey>& requests) {
  auto tree = sd::read_assembly_tree(assembly);
  if (!tree) return std::move(tree).error();
  const std::filesystem::path folder = assembly.has_parent_path() ? assembly.parent_path() : ".";
  auto index = ReferenceIndex::build(folder);
  if (!index) return std::move(index).error();
  std::set<std::string> requested;
  for (const auto& request : requests) requested.insert(request.component);
  std::map<std::string, PartFile> sources;
  for (const auto& component : tree->components) {
    const auto key = component.node_index < tree->nodes.size() ? node_key(tree->nodes[component.node_index])
                                                               : std::nullopt;
    if (!key) return solidworks_read_failure("잘못된 구성요소 참조");
    if (!requested.contains(*key)) continue;
    if (component.is_virtual) return virtual_components({component.name});
    auto found = index->find(folder, component.file_path);
    if (!found) return solidworks_read_failure(found.error().message());
    sources[*key] = PartFile{std::move(*found), component.configuration};
  }
  return sources;
}

// The display's colours of a leaf by its key text; none when it has no entry.
const sd::PartDisplayColors* colours_under(const sd::DisplayColors& colours, const std::string& key) {
  const auto found = colours.find(key);
  return found == colours.end() ? nullptr : &found->second;
}

// The bodies of a part read from its transmit blocks, kept parsed until the ones wanted are
// translated.
struct ParsedBodies {
  struct Body {
    const xt::TransmitFile* file;
    const xt::Node* node;
    std::optional<std::string> name;
  };
  std::vector<std::unique_ptr<xt::TransmitFile>> files;
  std::vector<Body> bodies;
};

// The partition's bodies and those the part keeps beside it that the whole part's conversion
// takes too (earlier states and copies of the partition's bodies stay out, else they would tie
// with them where the display's geometry decides).
Result<ParsedBodies> parse_part_bodies(const std::filesystem::path& part) {
  ParsedBodies out;
  const auto add_bodies = [&](xt::TransmitFile parsed, const std::set<std::uint32_t>* only) {
    const auto& file = *out.files.emplace_back(std::make_unique<xt::TransmitFile>(std::move(parsed)));
    const auto names = read_body_names(file);
    bool has_bodies = false;
    for (const xt::Node& node : file.nodes) {
      if (node.type_name() != "BODY" || (only && !only->contains(node.index))) continue;
      has_bodies = true;
      const auto named = names.find(node.index);
      out.bodies.push_back({&file, &node, named == names.end() ? std::nullopt : std::optional(named->second)});
    }
    return has_bodies;
  };
  auto shown = select_precise_blocks_and_shown(part, "", [&](std::span<const Block> blocks) -> Result<bool> {
    bool has_bodies = false;
    for (const Block& block : blocks) {
      auto parsed = xt::parse_transmit_file(block);
      if (!parsed) return solidworks_read_failure(parsed.error().message());
      has_bodies = add_bodies(std::move(*parsed), nullptr) || has_bodies;
    }
    return has_bodies;
  });
  if (!shown) return std::move(shown).error();
  for (auto& beside : *shown) add_bodies(std::move(beside.file), &beside.bodies);
  return out;
}

// The precise bodies a display body of the part shows. Where the display's geometry settles it,
// that decides: SolidWorks gives the copies of a pattern, a mirror or a weldment's members one
// name and the seed's face ids, and a display body may show several bodies. Otherwise the one
// body bearing its name, else the one its face ids link to, unless it is smaller than the display
// body: then no precise body shows it, and the key is refused by name.
Result<std::vector<std::size_t>> display_body(const ParsedBodies& parsed, std::span<const BodyOutline> outlines,
                                              const std::string& name, const sd::PartDisplayColors* display,
                                              const std::vector<sd::DisplayFacePoints>* shown_faces) {
  std::vector<std::size_t> named;
  for (std::size_t i = 0; i < parsed.bodies.size(); ++i) {
    if (parsed.bodies[i].name == name) named.push_back(i);
  }
  if (named.size() > 1) named.clear();
  ShownBodies shown;
  if (shown_faces) {
    shown = bodies_shown(*shown_faces, outlines);
    if (shown.tied) {
      if (!named.empty() && std::find(shown.bodies.begin(), shown.bodies.end(), named[0]) != shown.bodies.end()) {
        return named;
      }
      return solidworks_read_failure(quoted_file_text(name) + " · 같은 자리에 정밀 본체가 여러 개 있어 하나로 정할 수 없습니다.");
    }
    if (!shown.bodies.empty()) return shown.bodies;
  }
  const auto shows_all = [&](const std::vector<std::size_t>& bodies) {
    return !smaller_than_shown(shown, outlines, bodies);
  };
  if (!named.empty() && shows_all(named)) return named;
  std::vector<std::span<const PreciseFace>> faces;
  for (const auto& outline : outlines) faces.emplace_back(outline.face_ids());
  auto linked = sd::link_precise_body(display ? std::span<const std::int64_t>(display->face_ids)
                                              : std::span<const std::int64_t>(),
                                      faces);
  if (linked && *linked && shows_all({**linked})) return std::vector<std::size_t>{**linked};
  if (!linked && named.empty()) return solidworks_read_failure(quoted_file_text(name) + " · " + linked.error().message());
  return solidworks_read_failure("선택한 정밀 본체가 없습니다. " + quoted_file_text(name));
}

// The requested bodies of a part by the display's body names: each display body resolves to the
// precise bodies it shows, and each of those translates once, whichever display bodies show it.
Result<std::map<std::string, std::vector<PreciseBody>>> requested_bodies(const std::filesystem::path& part,
                                                                         const std::set<std::string>& names,
                                                                         const sd::DisplayColors& colours,
                                                                         const ConversionSettings& settings) {
  auto parsed = parse_part_bodies(part);
  if (!parsed) return std::move(parsed).error();
  std::vector<BodyOutline> outlines;
  outlines.reserve(parsed->bodies.size());
  for (const auto& body : parsed->bodies) outlines.emplace_back(*body.file, *body.node);

  std::unordered_map<std::string, std::vector<sd::DisplayFacePoints>> shown_faces;
  auto display = sd::read_saved_display(part, sd::no_assembly_services());
  if (display && *display) shown_faces = sd::display_face_points(**display, names);

  std::map<std::size_t, PreciseBody> converted;
  // Bodies of one file often repeat each other's intersections, as in a whole part's conversion.
  std::map<const xt::TransmitFile*, std::unique_ptr<xt::RepeatedFits>> repeated;
  std::map<std::string, std::vector<PreciseBody>> by_name;
  for (const auto& name : names) {
    const auto faces = shown_faces.find(name);
    auto shown = display_body(*parsed, outlines, name, colours_under(colours, name),
                              faces == shown_faces.end() ? nullptr : &faces->second);
    if (!shown) return std::move(shown).error();
    std::vector<PreciseBody>& bodies = by_name[name];
    for (const std::size_t index : *shown) {
      auto found = converted.find(index);
      if (found == converted.end()) {
        const auto& body = parsed->bodies[index];
        auto& fits = repeated[body.file];
        if (!fits) fits = std::make_unique<xt::RepeatedFits>(*body.file);
        auto body_step = convert_body(part, *body.file, *body.node, body.name, settings, fits.get());
        if (!body_step) return std::move(body_step).error();
        found = converted.emplace(index, std::move(*body_step)).first;
      }
      bodies.push_back(found->second);
      // Several bodies are numbered after the display body; one takes its name.
      bodies.back().name.reset();
    }
  }
  return by_name;
}

// Texts already written in this bundle, by what they were written from.
class WrittenShapes {
 public:
  const BundleShape* find(const PartFile& part, const std::optional<std::string>& body,
                          const sd::PartDisplayColors* colours) const {
    for (const auto& entry : entries_) {
      if (entry.part == part && entry.body == body &&
          (entry.colours ? colours && *entry.colours == *colours : !colours)) {
        return &entry.shape;
      }
    }
    return nullptr;
  }
  void add(PartFile part, std::optional<std::string> body, const sd::PartDisplayColors* colours, BundleShape shape) {
    entries_.push_back({std::move(part), std::move(body), colours ? std::optional(*colours) : std::nullopt, shape});
  }

 private:
  struct Entry {
    PartFile part;
    std::optional<std::string> body;
    std::optional<sd::PartDisplayColors> colours;
    BundleShape shape;
  };
  std::vector<Entry> entries_;
};

}  // namespace

Result<StepSource> selected_shapes(const std::filesystem::path& document, const std::vector<ShapeKey>& requests,
                                       std::shared_ptr<const ResolvedComponents> resolved,
                                       const sd::DisplayColors& colours, const ConversionSettings& settings) {
  const bool part_document = has_extension(document, "sldprt");
  std::map<std::string, PartFile> looked_up;
  if (!part_document && !resolved) {
    auto sources = requested_sources(document, requests);
    if (!sources) return std::move(sources).error();
    looked_up = std::move(*sources);
  }
  const auto& sources = resolved ? resolved->by_key : looked_up;

  std::map<std::string, std::vector<PreciseBody>> bodies;
  if (part_document) {
    std::set<std::string> names;
    for (const auto& request : requests) {
      if (request.component.empty() && request.body) names.insert(*request.body);
    }
    if (!names.empty()) {
      auto loaded = requested_bodies(document, names, colours, settings);
      if (!loaded) return std::move(loaded).error();
      bodies = std::move(*loaded);
    }
  }

  ShapesData data;
  WrittenShapes written;
  bool warning = false;
  for (const auto& request : requests) {
    PartFile source;
    const sd::PartDisplayColors* part_colours = nullptr;
    if (part_document && request.component.empty()) {
      source = PartFile{document, ""};
      part_colours = colours_under(colours, request.body.value_or(""));
    } else {
      if (request.body) return solidworks_read_failure("잘못된 본체 참조");
      const auto found = sources.find(request.component);
      if (found == sources.end()) return solidworks_read_failure("선택한 구성요소를 찾을 수 없습니다.");
      source = found->second;
      part_colours = colours_under(colours, request.component);
    }
    if (const auto* earlier = written.find(source, request.body, part_colours)) {
      data.shapes.push_back(*earlier);
      continue;
    }

    StepWriter writer;
    bool body_warning = false;
    if (request.body) {
      auto body = bodies.extract(*request.body);
      if (body.empty()) return solidworks_read_failure("선택한 정밀 본체가 없습니다. " + quoted_file_text(*request.body));
      static const sd::DisplayColors kNoColours;
      auto product = write_part_product(writer, *request.body, body.mapped(), kNoColours, part_colours);
      if (!product) return std::move(product).error();
      body_warning = product->geometry_warning;
    } else {
      auto product = resolved ? write_component_source(writer, *resolved, source, part_colours, settings)
                              : write_part_file(writer, source.file, source.configuration, colours, part_colours,
                                                settings);
      if (!product && part_document) return std::move(product).error();
      if (!product) return component_failure(source.file, product.error());
      body_warning = product->geometry_warning;
    }
    const std::string text = std::move(writer).finish();
    written.add(std::move(source), request.body, part_colours, data.add(text));
    warning = warning || body_warning;
  }
  auto bundle = write_shapes_bundle(std::move(data), warning, false);
  if (!bundle) return std::move(bundle).error();
  return StepSource::adopt(std::move(*bundle), warning);
}

}  // namespace tessora::solidworks
