#include "saved_display/assembly.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "platform/file.hpp"
#include "saved_display/appearance.hpp"
#include "saved_display/component_tree.hpp"
#include "saved_display/part_display.hpp"
#include "saved_display/stored_string.hpp"

namespace tessora::saved_display {
namespace {

namespace fs = std::filesystem;

constexpr char kDirectory[] = "FaceTessellations/Directory";
constexpr char kTessellations[] = "FaceTessellations/";
// Part-file references a display-list instance string may be followed by.
constexpr std::size_t kPartNameLookahead = 4;

class NoServices final : public AssemblyServices {
 public:
  Result<std::unique_ptr<const FileIndex>> build_reference_index(const fs::path&) const override {
    return Error(ErrorKind::Unsupported, "no part files are looked up");
  }
  std::optional<std::string> most_recent_configuration(const StreamMap&) const override { return std::nullopt; }
  std::optional<PreciseFaceColours> read_part_face_colours(const fs::path&, const std::string&) const override {
    return std::nullopt;
  }
};

std::uint64_t load_u64(const std::uint8_t* p) {
  return std::uint64_t{load_u32(p)} | std::uint64_t{load_u32(p + 4)} << 32;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The text after the last "/" or "\".
std::string_view stored_file_name(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The number of faces whose block starts before `offset` (faces are in stream order).
std::size_t faces_before(const std::vector<FaceTessellation>& faces, std::uint64_t offset) {
  return static_cast<std::size_t>(
      std::partition_point(faces.begin(), faces.end(), [&](const FaceTessellation& f) { return f.block_start < offset; }) -
      faces.begin());
}

using PartKey = std::pair<std::string, std::string>;  // (file_path, configuration)
PartKey part_key(const AssemblyComponent& c) { return {c.file_path, c.configuration}; }

// Whether two overrides colour a mesh alike; the tags only matter before they are resolved.
bool same_appearance(const AppearanceOverride& a, const AppearanceOverride& b) {
  return a.face_colors == b.face_colors && a.uniform_color == b.uniform_color && a.face_ids == b.face_ids &&
         a.body_ends == b.body_ends;
}

// One call of `build_assembly_display`: its tables and caches.
class AssemblyDisplay {
 public:
  AssemblyDisplay(DisplayBundle& bundle, const StreamMap& streams, const fs::path& path,
                  const AssemblyServices& services)
      : bundle_(bundle), streams_(streams), path_(path), services_(services) {}

  bool build() {
    auto components = read_component_tree(streams_, bundle_);
    if (!components) return false;
    components_ = std::move(*components);
    const auto directory = streams_.find(kDirectory);
    const auto display_lists = streams_.find(kDisplayLists);
    if (directory != streams_.end()) {
      if (!directory_path(directory->second)) return false;
    } else if (display_lists != streams_.end()) {
      if (!display_list_path(display_lists->second)) return false;
    }
    if (!part_file_path()) return false;
    if (display_lists != streams_.end()) return appearance_path(display_lists->second);
    return true;
  }

 private:
  Json& node(const AssemblyComponent& c) { return bundle_.nodes[c.node_index]; }
  bool has_mesh(const AssemblyComponent& c) { return node(c).contains("mesh"); }
  std::optional<std::size_t> mesh_of(const AssemblyComponent& c) {
    const auto it = node(c).find("mesh");
    return it == node(c).end() ? std::nullopt : json_non_negative(*it);
  }

  // The assembly's folder; a file opened by its bare name lies in the current folder.
  std::optional<fs::path> folder() const {
    if (!path_.has_filename()) return std::nullopt;
    const fs::path parent = path_.parent_path();
    return parent.empty() ? fs::path(".") : parent;
  }

  // The reference index of the assembly's folder, built at most once per call.
  const AssemblyServices::FileIndex* reference_index() {
    if (!index_tried_) {
      index_tried_ = true;
      if (auto built = services_.build_reference_index(*folder())) index_ = std::move(*built);
    }
    return index_.get();
  }

  // Instances with their own tessellation streams, indexed by "FaceTessellations/Directory".
  bool directory_path(Bytes directory) {
    if (u32_at(directory, 0) != 2u) return false;
    std::unordered_map<std::string, std::uint64_t> instance;       // reference -> tessellation id
    std::unordered_map<std::uint64_t, std::uint64_t> redirect;     // tessellation id -> alias id
    std::map<std::string, std::map<std::uint64_t, std::uint32_t>> tessellation;  // stream -> id -> V
    TextBudget budget(directory.size());
    StoredStringScan scan(directory, budget);
    while (auto hit = scan.next()) {
      if (hit->string.text.find('@') == std::string::npos) continue;
      const std::uint64_t e = hit->string.end;
      if (!within(directory, e, 28)) return false;
      const std::uint64_t alias = load_u64(directory.data() + e + 12);
      const std::uint64_t id = load_u64(directory.data() + e + 20);
      std::optional<StoredString> name;
      for (std::uint64_t at = e + 28; !name && at <= e + 60; at += 8)
        if (at <= directory.size()) name = read_cstring(directory, static_cast<std::size_t>(at), &budget);
      if (!name) return false;
      instance[std::move(hit->string.text)] = id;
      if (name->text.empty()) {
        redirect[id] = alias;
      } else {
        const auto v = u32_at(directory, name->end);
        if (!v) return false;
        tessellation[std::move(name->text)][id] = *v;
      }
    }
    if (budget.exhausted()) return false;

    std::unordered_map<std::uint64_t, std::size_t> mesh;  // tessellation id -> mesh
    for (const auto& [name, ids] : tessellation) {
      const auto stream = streams_.find(kTessellations + name);
      if (stream == streams_.end()) return false;
      const Bytes bytes = stream->second;
      const auto faces = parse_face_tessellations(bytes);
      if (!faces) return false;
      const auto headers = find_instance_headers(bytes, ids);
      if (!headers) return false;
      for (std::size_t i = 0; i < headers->size(); ++i) {
        const auto& [p, id, n] = (*headers)[i];
        const std::size_t first = faces_before(*faces, p + 16);
        const std::size_t last = i + 1 < headers->size() ? faces_before(*faces, std::get<0>((*headers)[i + 1]))
                                                         : faces->size();
        if (n == 0 || last < first || last - first != n) continue;
        const auto index = push_mesh(bundle_, bytes, std::span(*faces).subspan(first, last - first));
        if (!index) return false;
        mesh[id] = *index;
      }
    }

    for (const auto& component : components_) {
      const auto found = instance.find(component.key);
      if (found == instance.end()) continue;
      std::uint64_t id = found->second;
      std::unordered_set<std::uint64_t> seen;
      for (;;) {
        if (const auto m = mesh.find(id); m != mesh.end()) {
          node(component)["mesh"] = m->second;
          break;
        }
        if (!seen.insert(id).second) return false;  // aliases in a circle
        const auto next = redirect.find(id);
        if (next == redirect.end()) break;
        id = next->second;
      }
    }
    return true;
  }

  // Each instance's header in a tessellation stream: the 12 bytes V (u32) and X (u64), then its
  // face count. One pass over the stream finds them all. Sorted by position; an instance whose
  // header is missing or found twice has none. None when a header is cut off by the stream end.
  static std::optional<std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>>> find_instance_headers(
      Bytes bytes, const std::map<std::uint64_t, std::uint32_t>& ids) {
    struct Found {
      std::uint64_t id;
      std::optional<std::uint64_t> at;
      bool twice = false;
    };
    std::map<std::pair<std::uint32_t, std::uint64_t>, Found> wanted;
    std::vector<bool> filter(1 << 16);  // by the low 16 bits of V: most offsets are passed over at once
    for (const auto& [id, v] : ids) {
      wanted[{v, id}] = Found{id, std::nullopt};
      filter[v & 0xFFFF] = true;
    }
    for (std::size_t i = 0; i + 12 <= bytes.size(); ++i) {
      if (!filter[load_u16(bytes.data() + i)]) continue;
      const auto it = wanted.find({load_u32(bytes.data() + i), load_u64(bytes.data() + i + 4)});
      if (it == wanted.end()) continue;
      Found& found = it->second;
      if (!found.at) found.at = i;
      else if (i >= *found.at + 12) found.twice = true;
    }
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>> headers;
    for (const auto& [key, found] : wanted) {
      if (!found.at || found.twice) continue;
      const auto n = u32_at(bytes, *found.at + 12);
      if (!n) return std::nullopt;
      headers.emplace_back(*found.at, found.id, *n);
    }
    std::sort(headers.begin(), headers.end());
    return headers;
  }

  // The components' face blocks inside the assembly's own display list: each run of faces
  // follows a string naming the instance, which one of the next few strings ties to a part file.
  bool display_list_path(Bytes d) {
    struct Listed {
      std::size_t position;
      std::optional<std::string> instance;   // the text up to its first "@", when it has one
      std::optional<std::string> part_file;  // the file name, when the text names a part file
    };
    std::vector<Listed> strings;
    TextBudget budget(d.size());
    StoredStringScan scan(d, budget);
    while (auto hit = scan.next()) {
      const std::string& text = hit->string.text;
      Listed listed{hit->position, std::nullopt, std::nullopt};
      if (const auto at = text.find('@'); at != std::string::npos) listed.instance = text.substr(0, at);
      if (text.size() >= 7 && ascii_equal_ignoring_case(std::string_view(text).substr(text.size() - 7), ".sldprt"))
        listed.part_file = std::string(stored_file_name(text));
      strings.push_back(std::move(listed));
    }
    if (budget.exhausted()) return false;

    struct Pair {
      std::string_view instance;
      std::size_t position;
      std::string part_file;  // lower case
    };
    std::vector<Pair> pairs;
    for (std::size_t i = 0; i < strings.size(); ++i) {
      if (!strings[i].instance) continue;
      for (std::size_t k = i + 1; k < strings.size() && k <= i + kPartNameLookahead; ++k)
        if (strings[k].part_file) {
          pairs.push_back({*strings[i].instance, strings[i].position, ascii_lower(*strings[k].part_file)});
          break;
        }
    }
    const auto faces = parse_face_tessellations(d);
    if (!faces) return false;

    // Components by (instance name in their own assembly, part file name in lower case).
    std::map<std::pair<std::string_view, std::string>, std::vector<const AssemblyComponent*>> by_instance;
    for (const auto& c : components_) {
      std::string_view segment = c.key;
      segment = segment.substr(segment.rfind('/') == std::string_view::npos ? 0 : segment.rfind('/') + 1);
      segment = segment.substr(0, segment.find('@'));
      by_instance[{segment, ascii_lower(stored_file_name(c.file_path))}].push_back(&c);
    }
    std::map<PartKey, std::size_t> cache;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const std::size_t first = faces_before(*faces, pairs[i].position);
      const std::size_t last = i + 1 < pairs.size() ? faces_before(*faces, pairs[i + 1].position) : faces->size();
      if (first >= last) continue;
      // A pair that names no component holds the display of a component renamed since (real
      // assemblies keep such stale names): that component reads its part file instead.
      const auto match = by_instance.find({pairs[i].instance, pairs[i].part_file});
      if (match == by_instance.end()) continue;
      if (match->second.size() != 1) return false;
      const auto mesh = push_mesh(bundle_, d, std::span(*faces).subspan(first, last - first));
      if (!mesh) return false;
      // The component's body records follow its faces, up to the next pair.
      const std::size_t end = i + 1 < pairs.size() ? pairs[i + 1].position : d.size();
      if (const auto color = read_body_color(d.subspan(pairs[i].position, end - pairs[i].position)))
        bundle_.meshes[*mesh]["color"] = *color;
      const AssemblyComponent& component = *match->second.front();
      node(component)["mesh"] = *mesh;
      cache[part_key(component)] = *mesh;
    }
    for (const auto& c : components_) {
      if (has_mesh(c)) continue;
      if (const auto hit = cache.find(part_key(c)); hit != cache.end()) node(c)["mesh"] = hit->second;
    }
    return true;
  }

  // Components the assembly holds no display of: the displays stored in their part files.
  bool part_file_path() {
    std::map<PartKey, std::size_t> cache;
    for (const auto& c : components_) {
      if (has_mesh(c)) continue;
      if (c.is_virtual || !folder()) return false;
      const AssemblyServices::FileIndex* index = reference_index();
      if (!index) return false;
      auto mesh = cache.find(part_key(c));
      if (mesh == cache.end()) {
        const auto resolved = index->find(*folder(), c.file_path);
        if (!resolved) return false;
        const auto read = read_part_file(*resolved, c.configuration);
        if (!read) return false;
        mesh = cache.emplace(part_key(c), *read).first;
      }
      node(c)["mesh"] = mesh->second;
    }
    return true;
  }

  // One mesh of all faces of a part file's stored display, with its face and part colours.
  std::optional<std::size_t> read_part_file(const fs::path& part, const std::string& configuration) {
    auto file = platform::File::open_read(part);
    if (!file) return std::nullopt;
    const auto streams = read_streams(*file, is_display_or_features_stream);
    file->close();
    if (!streams) return std::nullopt;
    const auto recent = services_.most_recent_configuration(*streams);
    if (!configuration.empty() && (!recent || !ascii_equal_ignoring_case(*recent, configuration))) return std::nullopt;
    const auto display_lists = streams->find(kDisplayLists);
    if (display_lists == streams->end()) return std::nullopt;
    const Bytes p = display_lists->second;
    auto faces = parse_face_tessellations(p);
    if (!faces) return std::nullopt;
    read_face_appearance(p, *faces);
    const auto mesh = push_mesh(bundle_, p, *faces);
    if (!mesh) return std::nullopt;
    if (const auto color = read_part_color(p)) bundle_.meshes[*mesh]["color"] = *color;
    return mesh;
  }

  // The colours the assembly gives its components, with faces that refer to earlier objects
  // coloured from the part's precise faces.
  bool appearance_path(Bytes d) {
    std::unordered_set<std::string> keys;
    for (const auto& c : components_) keys.insert(c.key);
    auto overrides = read_assembly_appearance(d, keys);

    std::map<std::int16_t, std::optional<std::uint32_t>> tags;  // tag -> colour; none: a conflict
    std::map<std::pair<fs::path, std::string>, std::optional<PreciseFaceColours>> precise_read;
    for (const auto& c : components_) {
      const auto it = overrides.find(c.key);
      if (it == overrides.end() || it->second.tagged_faces.empty() || c.is_virtual) continue;
      if (!folder()) return false;
      const AssemblyServices::FileIndex* index = reference_index();
      if (!index) continue;
      const auto resolved = index->find(*folder(), c.file_path);
      if (!resolved) continue;
      auto cached = precise_read.find({*resolved, c.configuration});
      if (cached == precise_read.end())
        cached = precise_read.emplace(std::pair{*resolved, c.configuration},
                                      services_.read_part_face_colours(*resolved, c.configuration)).first;
      const auto& precise = cached->second;
      const AppearanceOverride& o = it->second;
      if (!precise || precise->empty()) continue;
      const std::set<std::uint32_t> ids(o.face_ids.begin(), o.face_ids.end());
      if (ids.size() != precise->size() ||
          !std::all_of(ids.begin(), ids.end(), [&](std::uint32_t id) { return precise->contains(id); }))
        continue;
      for (const auto& [f, tag] : o.tagged_faces) {
        const auto& colour = precise->at(o.face_ids[f]);
        if (!colour) continue;
        const auto [slot, added] = tags.try_emplace(tag, colour);
        if (!added && slot->second != colour) slot->second.reset();
      }
    }

    std::map<std::size_t, std::optional<AppearanceOverride>> per_mesh;  // none: instances disagree
    for (const auto& c : components_) {
      const auto it = overrides.find(c.key);
      const auto mesh = mesh_of(c);
      if (it == overrides.end() || it->second.face_colors.empty() || !mesh) continue;
      AppearanceOverride& o = it->second;
      for (const auto& [f, tag] : o.tagged_faces)
        if (const auto t = tags.find(tag); t != tags.end() && t->second) o.face_colors[f] = t->second;
      const auto [slot, added] = per_mesh.try_emplace(*mesh, o);
      if (!added && slot->second && !same_appearance(*slot->second, o)) slot->second.reset();
    }

    for (const auto& c : components_) {
      const auto it = overrides.find(c.key);
      if (it == overrides.end()) continue;
      const AppearanceOverride own = std::move(it->second);
      overrides.erase(it);  // each override is used once
      const auto mesh = mesh_of(c);
      const AppearanceOverride* chosen = &own;
      if (own.face_colors.empty() && !own.uniform_color && mesh)
        if (const auto shared = per_mesh.find(*mesh); shared != per_mesh.end() && shared->second)
          chosen = &*shared->second;
      Json& n = node(c);
      if (chosen->uniform_color) n["color"] = *chosen->uniform_color;
      const bool any_color = std::any_of(chosen->face_colors.begin(), chosen->face_colors.end(),
                                         [](const auto& colour) { return colour.has_value(); });
      if (!any_color || !mesh || *mesh >= bundle_.meshes.size()) continue;
      const Json& faces = bundle_.meshes[*mesh]["faces"];
      if (!faces.is_array() || faces.size() != chosen->face_colors.size()) continue;
      Json colours = Json::array();
      for (const auto& colour : chosen->face_colors) colours.push_back(colour ? Json(*colour) : Json(nullptr));
      n["faceColors"] = std::move(colours);
      n["faceIds"] = chosen->face_ids;
      n["bodyEnds"] = chosen->body_ends;
    }
    return true;
  }

  DisplayBundle& bundle_;
  const StreamMap& streams_;
  const fs::path& path_;
  const AssemblyServices& services_;
  std::vector<AssemblyComponent> components_;
  bool index_tried_ = false;
  std::unique_ptr<const AssemblyServices::FileIndex> index_;
};

}  // namespace

const AssemblyServices& no_assembly_services() {
  static const NoServices services;
  return services;
}

bool build_assembly_display(DisplayBundle& bundle, const StreamMap& streams, const fs::path& path,
                            const AssemblyServices& services) {
  return AssemblyDisplay(bundle, streams, path, services).build();
}

}  // namespace tessora::saved_display
