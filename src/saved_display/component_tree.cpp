/*
 * Rebuilds an assembly's component hierarchy from its stored XML as display nodes plus a flat list
 * of part instances. The file is read into memory and closed, the root node goes into the bundle,
 * and models and files are indexed by id before a recursive walk starts from the one chosen
 * configuration. Each level resolves a reference to its model and then its file, and passes
 * placement, hidden state and key prefix down. A failure at one component fails the whole tree.
 */
#include "saved_display/component_tree.hpp"

#include <array>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/number_format.hpp"
#include "base/text.hpp"
#include "platform/file.hpp"
#include "saved_display/part_display.hpp"
#include "saved_display/xml.hpp"

namespace tessora::saved_display {
namespace {

constexpr char kTreeStream[] = "swXmlContents/COMPINSTANCETREE";
// Nested assemblies deeper than this (the top assembly counted as one) are refused.
constexpr std::size_t kMaxNesting = 129;
// A sub-assembly used many times, nested many levels deep, multiplies its components: a tree of
// a few kilobytes could otherwise ask for more nodes than memory holds.
constexpr std::size_t kMaxNodes = 100'000;

// Row-major 3 by 4: rotation rows with the translation (millimetres) as fourth entry.
using Placement = std::array<double, 12>;
constexpr Placement kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// The text between leading byte order marks and trailing NUL characters.
std::string_view strip_marks(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return text;
}

// The length of the white space character (Unicode White_Space) at the start of valid UTF-8
// text, else 0.
std::size_t white_space_length(std::string_view t) {
  const auto b = static_cast<std::uint8_t>(t[0]);
  const std::size_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  if (length > t.size()) return 0;
  char32_t c = length == 1 ? b : b & (0x7F >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) c = c << 6 | (static_cast<std::uint8_t>(t[k]) & 0x3F);
  return is_unicode_whitespace(c) ? length : 0;
}

// The 16 numbers of a stored transform, separated by Unicode white space.
std::optional<std::array<double, 16>> parse_transform(std::string_view text) {
  std::array<double, 16> m{};
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t space = white_space_length(text.substr(i))) {
      i += space;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && white_space_length(text.substr(j)) == 0) ++j;
    const auto value = parse_decimal(text.substr(i, j - i));
    // A 17th number stops here, before it could be written past the array. Infinities and NaN must
    // go too: a NaN makes the comparisons in rigid_transform false and would pass as rigid.
    if (!value || !std::isfinite(*value) || count == m.size()) return std::nullopt;
    m[count++] = *value;
    i = j;
  }
  if (count != m.size()) return std::nullopt;
  return m;
}

// The stored transform, column by column (rotation columns m0-m2, m4-m6, m8-m10, translation
// m12-m14 in metres), accepted only when it is rigid; a reflection is rigid here.
std::optional<std::array<double, 16>> rigid_transform(std::string_view text) {
  const auto m = parse_transform(text);
  if (!m) return std::nullopt;
  const auto& v = *m;
  // These four entries are the bottom row, which has to be 0 0 0 1 because place() ignores it.
  if (std::abs(v[3]) > 1e-10 || std::abs(v[7]) > 1e-10 || std::abs(v[11]) > 1e-10 ||
      std::abs(v[15] - 1) > 1e-10)
    return std::nullopt;
  auto dot = [&](int a, int b) { return v[4 * a] * v[4 * b] + v[4 * a + 1] * v[4 * b + 1] + v[4 * a + 2] * v[4 * b + 2]; };
  // The product of a column with itself is its squared length, so a scale of 1.001 gives about
  // 1.002 and is refused.
  for (int c = 0; c < 3; ++c)
    if (std::abs(dot(c, c) - 1) > 1e-6) return std::nullopt;
  // The columns must also be perpendicular in pairs. No determinant is taken, which is what lets a
  // mirrored component through.
  if (std::abs(dot(0, 1)) > 1e-6 || std::abs(dot(0, 2)) > 1e-6 || std::abs(dot(1, 2)) > 1e-6) return std::nullopt;
  return m;
}

// The parent placement P times the local transform m; translations in millimetres.
Placement place(const Placement& p, const std::array<double, 16>& m) {
  Placement w{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double sum = 0;
      // The parent is stored by rows and m by columns, so m[4 * j + k] is row k of column j.
      for (int k = 0; k < 3; ++k) sum += p[4 * i + k] * m[4 * j + k];
      w[4 * i + j] = sum;
    }
    double t = p[4 * i + 3];
    // Only the local translation is scaled, since the parent's is already in millimetres: 0.025
    // along x under an unrotated parent at x = 10 gives 35.
    for (int k = 0; k < 3; ++k) t += p[4 * i + k] * (1000 * m[12 + k]);
    w[4 * i + 3] = t;
  }
  return w;
}

// The stem of a stored path's last segment (after the last "/" or "\"); none when empty.
std::optional<std::string> stored_path_stem(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == ".") return std::nullopt;
  const auto dot = name.rfind('.');
  // A leading dot does not start an extension, so ".cfg" stays whole, while "Frame.v2.SLDASM"
  // becomes "Frame.v2".
  if (name == ".." || dot == 0 || dot == std::string_view::npos) return std::string(name);
  return std::string(name.substr(0, dot));
}

bool is_yes(const std::string* value) { return value && *value == "YES"; }

// State shared by all levels of one walk. The document is referenced, not owned, and must outlive
// it. A failed walk leaves names and path as they stood, so use a new object for each run.
struct ComponentWalk {
  explicit ComponentWalk(const XmlDocument& document) : xml(document) {}

  const XmlDocument& xml;
  std::unordered_map<std::string, std::size_t> models;  // swModel id -> element
  std::unordered_map<std::string, std::size_t> files;   // swFile id -> element
  std::vector<std::string> names;                       // instance names of the components entered
  std::unordered_set<std::string> path;                 // model references on the current path
  std::vector<AssemblyComponent> components;

  const XmlElement* model(const std::string* ref) const {
    if (!ref) return nullptr;
    const auto it = models.find(*ref);
    return it == models.end() ? nullptr : &xml.elements[it->second];
  }
  const XmlElement* file_of(const XmlElement* model) const {
    const std::string* ref = model ? model->attribute("swFileRef") : nullptr;
    if (!ref) return nullptr;
    const auto it = files.find(*ref);
    return it == files.end() ? nullptr : &xml.elements[it->second];
  }
};

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : "/") + n;
  return out;
}

// One step of the walk: the components of the model `ref`, placed below `parent_matrix`.
bool read_component(ComponentWalk& walk, DisplayBundle& bundle, const std::string& ref, std::uint64_t parent_id,
                    const std::string& key_prefix, const Placement& parent_matrix, bool parent_hidden) {
  // The insert fails when this model is already being expanded further up, which stops an assembly
  // that contains itself. Siblings may reuse a model because it is erased once its level is done.
  if (walk.path.size() >= kMaxNesting || !walk.path.insert(ref).second) return false;
  const XmlElement* model = walk.model(&ref);
  const XmlElement* file = walk.file_of(model);
  const std::string* path = file ? file->attribute("swPath") : nullptr;
  if (!path) return false;
  const auto parent_stem = stored_path_stem(*path);
  if (!parent_stem) return false;

  for (const std::size_t child_index : model->children) {
    const XmlElement& child = walk.xml.elements[child_index];
    // Suppressed instances are skipped before their attributes are checked, so an incomplete one
    // does not fail the tree.
    if (child.name != "swReference" || is_yes(child.attribute("swSuppressed"))) continue;
    const std::string* child_ref = child.attribute("swModelRef");
    const XmlElement* child_model = walk.model(child_ref);
    const XmlElement* child_file = walk.file_of(child_model);
    const std::string* name = child.attribute("swName");
    const std::string* number = child.attribute("swReferenceNumber");
    const std::string* transform = child.attribute("swTransform");
    // A file found here implies that child_ref and child_model are non-null as well, which the
    // code below relies on.
    if (!child_file || !name || !number || !transform) return false;

    const std::string instance = *name + "-" + *number;
    // Instance 2 of "Bolt" in Frame.SLDASM gives "Bolt-2@Frame"; inside a component keyed
    // "Frame-1@Top" it gives "Frame-1@Top/Bolt-2@Frame".
    const std::string reference =
        key_prefix.empty() ? instance + "@" + *parent_stem : key_prefix + "/" + instance + "@" + *parent_stem;
    const auto local = rigid_transform(*transform);
    if (!local) return false;
    const Placement placement = place(parent_matrix, *local);
    const bool hidden = parent_hidden || is_yes(child.attribute("swHidden"));

    if (bundle.nodes.size() >= kMaxNodes) return false;
    // Ids follow list position, so the root in slot 0 is 1 and the first component is 2. That
    // holds only while each node is appended before another id is drawn.
    const std::uint64_t id = bundle.nodes.size() + 1;
    Json node = Json::object();
    node["id"] = id;
    node["parentId"] = parent_id;
    const std::string* shown = child.attribute("swComponentName");
    node["name"] = shown ? *shown : instance;
    walk.names.push_back(instance);

    const std::string* doc_type = child_file->attribute("swDocType");
    if (doc_type && *doc_type == "PART") {
      const std::string* file_path = child_file->attribute("swPath");
      if (!file_path) return false;
      node["key"] = Json::array({reference, nullptr});
      node["matrix"] = placement;
      node["hidden"] = hidden;
      bundle.nodes.push_back(std::move(node));
      // The instance's own configuration wins over the one named by its model; with neither, the
      // record holds an empty string.
      const std::string* configuration = child.attribute("swConfigurationName");
      if (!configuration) configuration = child_model->attribute("swConfigurationName");
      walk.components.push_back({.key = reference,
                                 .instance_path = joined(walk.names),
                                 .file_path = *file_path,
                                 .configuration = configuration ? *configuration : std::string(),
                                 .name = *name,
                                 .node_index = id - 1,
                                 .is_virtual = is_yes(child.attribute("swIsVirtualComponent"))});
    } else if (doc_type && *doc_type == "ASSEMBLY") {
      // The node goes in before the recursion so that its descendants get later ids. It is given
      // no matrix: the placement is handed down and ends up composed into the matrices of the
      // parts.
      bundle.nodes.push_back(std::move(node));
      if (!read_component(walk, bundle, *child_ref, id, reference, placement, hidden)) return false;
    } else {
      return false;
    }
    walk.names.pop_back();
  }
  walk.path.erase(ref);
  return true;
}

}  // namespace

std::optional<std::vector<AssemblyComponent>> read_component_tree(const StreamMap& streams, DisplayBundle& bundle) {
  const auto stream = streams.find(kTreeStream);
  if (stream == streams.end()) return std::nullopt;
  const std::string_view raw(reinterpret_cast<const char*>(stream->second.data()), stream->second.size());
  if (!is_valid_utf8(raw)) return std::nullopt;
  const auto xml = parse_xml(strip_marks(raw));
  if (!xml) return std::nullopt;

  ComponentWalk walk(*xml);
  std::vector<const XmlElement*> configurations;
  bool any_most_recent = false;
  // The whole document is indexed before the walk, so elements may refer to ones that come later.
  // When an id is repeated, the last element with it wins.
  for (std::size_t i = 0; i < xml->elements.size(); ++i) {
    const XmlElement& element = xml->elements[i];
    if (element.name == "swConfiguration") {
      configurations.push_back(&element);
      any_most_recent = any_most_recent || is_yes(element.attribute("swMostRecentConfiguration"));
    } else if (const std::string* id = element.attribute("id")) {
      if (element.name == "swModel") walk.models.insert_or_assign(*id, i);
      if (element.name == "swFile") walk.files.insert_or_assign(*id, i);
    }
  }
  // The flag narrows the choice only when some configuration has it. One unflagged configuration
  // is accepted, but two unflagged or two flagged ones are ambiguous and give none.
  if (any_most_recent)
    std::erase_if(configurations, [](const XmlElement* c) { return !is_yes(c->attribute("swMostRecentConfiguration")); });
  if (configurations.size() != 1) return std::nullopt;
  const std::string* top = configurations.front()->attribute("swModelRef");
  // Parent id 1 is the root node, and the empty prefix keeps top-level keys free of a leading "/".
  // An assembly that yields no part is treated as unreadable.
  if (!top || !read_component(walk, bundle, *top, 1, "", kIdentity, false) || walk.components.empty())
    return std::nullopt;
  return std::move(walk.components);
}

Result<AssemblyTree> read_assembly_tree(const std::filesystem::path& path) {
  auto file = platform::File::open_read(path);
  if (!file) return std::move(file).error();
  auto streams = read_streams(*file, is_component_tree_stream);
  file->close();
  DisplayBundle bundle;
  // The walk derives ids from the node count, so the root has to be in place first.
  bundle.nodes.push_back(root_node(path));
  auto components = streams ? read_component_tree(*streams, bundle) : std::nullopt;
  if (!components) return Error(ErrorKind::Other, kUnreadableAssemblyTree);
  return AssemblyTree{std::move(bundle.nodes), std::move(*components)};
}

}  // namespace tessora::saved_display
