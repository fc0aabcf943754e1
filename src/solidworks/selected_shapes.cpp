#include "solidworks/selected_shapes.hpp"

#include <map>
#include <set>
#include <span>

#include "base/text.hpp"
#include "saved_display/component_tree.hpp"
#include "solidworks/assembly_export.hpp"
#include "solidworks/assembly_source.hpp"
#include "solidworks/part_export.hpp"
#include "solidworks/path_names.hpp"
#include "solidworks/precise_bodies.hpp"
#include "solidworks/read_failure.hpp"
#include "solidworks/reference_index.hpp"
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

// The bodies of a part each of whose names is borne by exactly one of them, by name; none when a
// name is missing or repeated.
std::optional<std::map<std::string, PreciseBody>> bodies_named_once(std::vector<PreciseBody> bodies,
                                                                    const std::set<std::string>& names) {
  std::map<std::string, PreciseBody> by_name;
  for (auto& body : bodies) {
    if (!body.name || !by_name.emplace(*body.name, std::move(body)).second) return std::nullopt;
  }
  if (by_name.size() != names.size()) return std::nullopt;
  return by_name;
}

// The precise body a display body of the part shows: the one of its name, else the one whose
// faces the display body's faces are. SolidWorks leaves some bodies unnamed, or names several
// alike and numbers them ("Body[2]") only in the display.
Result<PreciseBody> display_body(const std::vector<PreciseBody>& bodies, const std::string& name,
                                 const sd::PartDisplayColors* display) {
  const PreciseBody* named = nullptr;
  std::size_t bearing = 0;
  for (const auto& body : bodies) {
    if (body.name == name && ++bearing == 1) named = &body;
  }
  if (bearing != 1) {
    std::vector<std::span<const PreciseFace>> faces;
    for (const auto& body : bodies) faces.emplace_back(body.faces);
    auto linked = sd::link_precise_body(display ? std::span<const std::int64_t>(display->face_ids)
                                                : std::span<const std::int64_t>(),
                                        faces);
    if (!linked) return solidworks_read_failure(quoted_file_text(name) + " · " + linked.error().message());
    if (!*linked) return solidworks_read_failure("선택한 정밀 본체가 없습니다. " + quoted_file_text(name));
    named = &bodies[**linked];
  }
  PreciseBody body = *named;
  body.name = name;
  return body;
}

// The requested bodies of a part by the display's body names. Names the part's bodies bear once
// each are the common case and convert only those bodies; otherwise the bodies that bear a name or
// have a face that a requested display body shows convert, and each name finds its own among them.
Result<std::map<std::string, PreciseBody>> requested_bodies(const std::filesystem::path& part,
                                                            const std::set<std::string>& names,
                                                            const sd::DisplayColors& colours,
                                                            const ConversionSettings& settings) {
  std::vector<PreciseBody> named;
  TESSORA_TRY(read_precise_bodies(part, "", names, named, settings));
  if (auto by_name = bodies_named_once(std::move(named), names)) return std::move(*by_name);

  BodySelection wanted(names);
  for (const auto& name : names) {
    if (const auto* display = colours_under(colours, name)) {
      wanted.face_ids.insert(display->face_ids.begin(), display->face_ids.end());
    }
  }
  std::vector<PreciseBody> bodies;
  TESSORA_TRY(read_precise_bodies(part, "", wanted, bodies, settings));
  std::map<std::string, PreciseBody> by_name;
  for (const auto& name : names) {
    auto body = display_body(bodies, name, colours_under(colours, name));
    if (!body) return std::move(body).error();
    by_name.emplace(name, std::move(*body));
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

  std::map<std::string, PreciseBody> bodies;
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
      auto product = writer.body_product(*request.body, body.mapped(), part_colours);
      if (!product) return std::move(product).error();
      body_warning = body.mapped().geometry_warning;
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
