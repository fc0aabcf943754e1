/*
 * Turns the stored triangle strips of a display stream into a bundle of nodes, meshes and one
 * shared byte buffer. saved_display_from_streams puts the root node in first, because the part
 * builder writes to it or hangs bodies under it. For a part, the stream is parsed into face
 * blocks, which are grouped into bodies by the name records between them and then copied out by
 * push_mesh. Face blocks hold offsets, not data, so the same stream must stay alive until the
 * meshes are built. A failure on the way drops the whole bundle, which may be half filled by then.
 */
#include "saved_display/part_display.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

#include "base/path_names.hpp"
#include "base/text.hpp"
#include "saved_display/appearance.hpp"
#include "saved_display/assembly.hpp"

namespace tessora::saved_display {
namespace {

// The first twelve bytes of a typed-array header for 4-byte elements of type code 8, that is, the
// strip counts that open a face block. The element count follows at offset 12.
constexpr std::uint8_t kFaceBlockMarker[] = {4, 0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0};
constexpr std::uint8_t kVertexArrayHead[] = {12, 0, 0, 0, 100, 0, 0, 0, 2, 0, 0, 0};
// The last three bytes are the prefix that read_cstring expects, so the name is read from offset
// 16, inside the record, and not from its end.
constexpr std::uint8_t kBodyNameRecord[] = {6, 0, 0, 0, 1, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0, 0, 0xFF, 0xFE, 0xFF};
constexpr std::size_t kBodyNameOffset = 16;

// A typed array: header {element size, type code, 2, count}, then count elements.
struct TypedArray {
  std::uint64_t data = 0;  // offset of the first element
  std::uint32_t count = 0;
  std::uint64_t end = 0;   // offset just after the last element
};

// Accepts the array only if both the 16-byte header and all elements lie inside the stream, so
// callers may load elements without further bounds checks.
std::optional<TypedArray> read_typed_array(Bytes stream, std::uint64_t at, std::uint32_t element_size,
                                           std::uint32_t type_code) {
  if (!within(stream, at, 16)) return std::nullopt;
  const std::uint8_t* h = stream.data() + at;
  if (load_u32(h) != element_size || load_u32(h + 4) != type_code || load_u32(h + 8) != 2)
    return std::nullopt;
  TypedArray array;
  array.count = load_u32(h + 12);
  array.data = at + 16;
  const std::uint64_t size = std::uint64_t{array.count} * element_size;  // < 2^36: no overflow
  if (!within(stream, array.data, size)) return std::nullopt;
  array.end = array.data + size;
  return array;
}

// The block whose strip-count header is at q, every rule checked; none when malformed.
std::optional<FaceTessellation> read_face_block(Bytes stream, std::uint64_t q, std::uint64_t vertices_head) {
  // The caller places vertices_head right after the strip counts. From there the arrays are
  // chained, each starting where the one before ends, so one missing or misread header makes the
  // rest unreadable and the block fails.
  auto strips = read_typed_array(stream, q, 4, 8);
  auto vertices = read_typed_array(stream, vertices_head, 12, 100);
  if (!strips || !vertices) return std::nullopt;
  auto normals = read_typed_array(stream, vertices->end, 12, 100);
  if (!normals) return std::nullopt;
  auto skipped = read_typed_array(stream, normals->end, 4, 8);
  if (!skipped) return std::nullopt;
  auto strip_sizes = read_typed_array(stream, skipped->end, 4, 8);
  if (!strip_sizes) return std::nullopt;
  auto tail = read_typed_array(stream, strip_sizes->end, 1, 8);
  if (!tail) return std::nullopt;

  FaceTessellation face;
  face.strip_counts.reserve(strips->count);  // the counts are in the stream: checked above
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < strips->count; ++i) {
    const std::uint32_t k = load_u32(stream.data() + strips->data + 4 * i);
    // A strip of fewer than three vertices holds no triangle. Refusing it also keeps the k - 2
    // triangles per strip that push_mesh counts from going below zero.
    if (k < 3) return std::nullopt;
    total += k;
    face.strip_counts.push_back(k);
  }
  // The strips use up the vertex array in order, without sharing: counts 4 and 3 need exactly 7
  // vertices.
  if (total != vertices->count) return std::nullopt;
  // Normals are either absent or one per vertex; push_mesh copies as many normals as vertices and
  // relies on this.
  if (normals->count != 0 && normals->count != vertices->count) return std::nullopt;
  if (strip_sizes->count != strips->count) return std::nullopt;
  for (std::uint32_t i = 0; i < strips->count; ++i) {
    // The second size array repeats the strips in another measure: a strip of 4 vertices must have
    // 6 here, one of 3 must have 4.
    const std::uint64_t expected = 2 * std::uint64_t{face.strip_counts[i]} - 2;
    if (load_u32(stream.data() + strip_sizes->data + 4 * i) != expected) return std::nullopt;
  }
  face.has_normals = normals->count != 0;
  face.normals_offset = normals->data;
  face.block_start = q;
  face.block_end = tail->end;
  face.vertices_offset = vertices->data;
  face.vertex_count = vertices->count;
  return face;
}

// Little-endian u32s at `out`.
void store_u32s(std::uint8_t* out, std::span<const std::uint32_t> values) {
  for (const std::uint32_t v : values) {
    *out++ = static_cast<std::uint8_t>(v);
    *out++ = static_cast<std::uint8_t>(v >> 8);
    *out++ = static_cast<std::uint8_t>(v >> 16);
    *out++ = static_cast<std::uint8_t>(v >> 24);
  }
}

struct Body {
  std::size_t start;
  std::size_t end;
  std::string name;
};

// Bodies announced by body-name records: the faces before each record, after the previous
// one. None when a record's name cannot be read.
std::optional<std::vector<Body>> collect_bodies(Bytes stream, const std::vector<FaceTessellation>& faces) {
  // Bodies are index ranges [start, end) into faces. The binary search below needs faces in
  // ascending block_start, which is the order parse_face_tessellations yields.
  std::vector<Body> bodies;
  std::size_t start = 0;
  std::size_t from = 0;
  while (auto hit = find_bytes(stream, from, kBodyNameRecord)) {
    from = *hit + sizeof kBodyNameRecord;
    const std::uint64_t p = *hit + kBodyNameOffset;
    const auto after = std::partition_point(faces.begin(), faces.end(),
                                            [&](const FaceTessellation& f) { return f.block_start < p; });
    const auto end = static_cast<std::size_t>(after - faces.begin());
    // No face lies between this record and the last body, so the record announces nothing. Its
    // name is not read, and a bad one does no harm here.
    if (end == start) continue;
    auto name = read_cstring(stream, p);
    if (!name) return std::nullopt;
    // start stays where it is, so the faces before an unnamed record pass to the next named one: 3
    // faces before an empty name and 2 before "A" give "A" all 5.
    if (name->text.empty()) continue;
    bodies.push_back({start, end, std::move(name->text)});
    start = end;
  }
  return bodies;
}

bool one_node_per_body(const std::vector<Body>& bodies, std::size_t face_count) {
  // Ranges begin at 0 and each starts where the previous one ended, so the last end alone proves
  // that no face is left over. The size test comes first because back() needs a body.
  if (bodies.size() < 2 || bodies.back().end != face_count) return false;
  std::set<std::string_view> names;
  for (const auto& body : bodies)
    if (!names.insert(body.name).second) return false;
  return true;
}

std::string leaf_name(const std::string& body_name) {
  const auto slash = body_name.rfind('/');
  return slash == std::string::npos ? body_name : body_name.substr(slash + 1);
}

// The part's meshes: one node per body when the bodies cover every face under distinct
// names, else one mesh on the root.
bool build_part_display(DisplayBundle& bundle, Bytes stream) {
  auto faces = parse_face_tessellations(stream);
  if (!faces) return false;
  // The parser leaves color and face_id unset and push_mesh copies them into the mesh, so this
  // step has to stay between the two.
  read_face_appearance(stream, *faces);
  auto bodies = collect_bodies(stream, *faces);
  if (!bodies) return false;
  if (one_node_per_body(*bodies, faces->size())) {
    for (const auto& body : *bodies) {
      const std::span<const FaceTessellation> run(faces->data() + body.start, body.end - body.start);
      const auto mesh = push_mesh(bundle, stream, run);
      if (!mesh) return false;
      Json node = Json::object();
      // The root is already in the list with id 1, so the first body gets 2 and ids stay equal to
      // position plus one.
      node["id"] = bundle.nodes.size() + 1;
      node["parentId"] = 1;
      node["name"] = leaf_name(body.name);
      node["mesh"] = *mesh;
      // The key keeps the full body name while the shown name is its last segment: "A/Rib" and
      // "B/Rib" are both shown as "Rib" but stay distinct by key.
      node["key"] = Json::array({"", body.name});
      node["matrix"] = identity_matrix();
      bundle.nodes.push_back(std::move(node));
    }
    return true;
  }
  const auto mesh = push_mesh(bundle, stream, *faces);
  if (!mesh) return false;
  Json& root = bundle.nodes.front();
  root["mesh"] = *mesh;
  root["key"] = Json::array({"", nullptr});
  root["matrix"] = identity_matrix();
  return true;
}

// Leaves without a colour of their own or of their mesh take the part's colour.
void apply_part_color(DisplayBundle& bundle, Bytes stream) {
  const auto color = read_part_color(stream);
  if (!color) return;
  for (auto& node : bundle.nodes) {
    const auto mesh = node.find("mesh");
    // Grouping nodes have no mesh and are passed over; a colour already on the node wins over the
    // part's.
    if (mesh == node.end() || !mesh->is_number_integer() || node.contains("color")) continue;
    const auto index = json_non_negative(*mesh);
    if (index && *index < bundle.meshes.size() && bundle.meshes[*index].contains("color")) continue;
    node["color"] = *color;
  }
}

}  // namespace

std::optional<std::vector<FaceTessellation>> parse_face_tessellations(Bytes stream) {
  std::vector<FaceTessellation> faces;
  std::uint64_t c = 0;
  while (auto hit = find_bytes(stream, static_cast<std::size_t>(c), kFaceBlockMarker)) {
    const std::uint64_t q = *hit;
    if (!within(stream, q, 16)) return std::nullopt;
    const std::uint32_t n = load_u32(stream.data() + q + 12);
    // Where the vertex header must be if this is a face block: after the 16-byte header and n
    // counts, so q + 24 for two strips.
    const std::uint64_t h = q + 16 + 4 * std::uint64_t{n};
    if (!bytes_equal_at(stream, h, kVertexArrayHead)) {
      // The byte 4 occurs in the marker at its start alone, so no other marker can begin within
      // the twelve bytes skipped.
      c = q + 12;  // not a face block: look further
      continue;
    }
    auto face = read_face_block(stream, q, h);
    // With both headers matched this counts as a face block, and a broken one fails the whole
    // parse instead of leaving a hole in the part.
    if (!face) return std::nullopt;
    // Resuming after the block keeps its coordinates from being searched for markers, and keeps
    // blocks disjoint and ascending.
    c = face->block_end;
    faces.push_back(std::move(*face));
  }
  return faces;
}

// Offsets and counts are used unchecked, so the faces must come from parse_face_tessellations on
// this same stream. Both refusals happen before the bundle is touched.
std::optional<std::size_t> push_mesh(DisplayBundle& bundle, Bytes stream,
                                     std::span<const FaceTessellation> faces) {
  bool normals = true;
  std::uint64_t vertex_total = 0;
  std::uint64_t triangles = 0;
  for (const auto& face : faces) {
    // An empty face has no normals either; counting it would strip the normals from the whole
    // mesh.
    if (face.vertex_count == 0) continue;
    normals = normals && face.has_normals;
    vertex_total += face.vertex_count;
    // A strip of k vertices gives k - 2 triangles: strips of 4 and 3 vertices give 7 - 2 * 2 = 3.
    triangles += face.vertex_count - 2 * std::uint64_t{face.strip_counts.size()};
  }
  if (vertex_total > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  if (triangles == 0) return std::nullopt;

  // Every size here follows from arrays that are present in the stream, so one allocation of
  // the mesh's exact size is bounded by the input.
  auto& data = bundle.data;
  const std::size_t offset = data.size();
  const std::uint64_t vertex_bytes = 12 * vertex_total;
  // Layout is all vertices, then all normals if kept, then all indices, at 12 bytes per vertex,
  // normal or triangle. One strip of 4 with normals takes 48 + 48 + 24 = 120 bytes.
  data.resize(offset + vertex_bytes * (normals ? 2 : 1) + 12 * triangles);
  std::uint8_t* out = data.data() + offset;
  for (const auto& face : faces) {
    std::memcpy(out, stream.data() + face.vertices_offset, 12 * std::size_t{face.vertex_count});
    out += 12 * std::size_t{face.vertex_count};
  }
  if (normals)
    for (const auto& face : faces) {
      if (face.vertex_count == 0) continue;
      std::memcpy(out, stream.data() + face.normals_offset, 12 * std::size_t{face.vertex_count});
      out += 12 * std::size_t{face.vertex_count};
    }

  // This list, faceIds and faceColors all leave out empty faces, so the same position means the
  // same face in the three of them.
  Json face_triangles = Json::array();
  std::uint32_t base = 0;
  for (const auto& face : faces) {
    if (face.vertex_count == 0) continue;
    face_triangles.push_back(face.vertex_count - 2 * std::uint64_t{face.strip_counts.size()});
    for (const std::uint32_t k : face.strip_counts) {
      for (std::uint32_t i = 0; i + 2 < k; ++i) {
        const std::uint32_t a = base + i, b = base + i + 1;
        // Neighbouring triangles in a strip run in opposite directions, so odd ones swap their
        // first two corners to keep one winding: vertices 0 to 3 give (0,1,2) and (2,1,3).
        const std::uint32_t triangle[3] = {i % 2 == 0 ? a : b, i % 2 == 0 ? b : a, base + i + 2};
        store_u32s(out, triangle);
        out += 12;
      }
      base += k;  // the total fits 32 bits: checked above
    }
  }

  Json mesh = Json::object();
  mesh["offset"] = offset;
  mesh["vertices"] = base;
  mesh["indices"] = 3 * triangles;
  mesh["normals"] = normals;
  mesh["faces"] = std::move(face_triangles);
  const auto any_id = std::any_of(faces.begin(), faces.end(), [](const auto& f) { return f.face_id.has_value(); });
  const auto any_color = std::any_of(faces.begin(), faces.end(), [](const auto& f) { return f.color.has_value(); });
  if (any_id) {
    // Ids are written as unsigned 32-bit values, so -1 becomes 4294967295; a face without an id
    // holds its place with null.
    Json ids = Json::array();
    for (const auto& face : faces)
      if (face.vertex_count > 0)
        ids.push_back(face.face_id ? Json(static_cast<std::uint32_t>(*face.face_id)) : Json(nullptr));
    mesh["faceIds"] = std::move(ids);
  }
  if (any_color) {
    Json colors = Json::array();
    for (const auto& face : faces)
      if (face.vertex_count > 0) colors.push_back(face.color ? Json(*face.color) : Json(nullptr));
    mesh["faceColors"] = std::move(colors);
  }
  bundle.meshes.push_back(std::move(mesh));
  return bundle.meshes.size() - 1;
}

std::string file_stem_name(const std::filesystem::path& path) {
  return to_valid_utf8(path.filename().stem().string());
}

Json root_node(const std::filesystem::path& path) {
  Json root = Json::object();
  root["id"] = 1;
  root["parentId"] = nullptr;
  root["name"] = file_stem_name(path);
  return root;
}

std::optional<DisplayBundle> saved_display_from_streams(const StreamMap& streams,
                                                        const std::filesystem::path& path,
                                                        const AssemblyServices& services) {
  DisplayBundle bundle;
  bundle.nodes.push_back(root_node(path));

  const auto display_lists = streams.find(kDisplayLists);
  if (has_extension(path, "sldprt")) {
    if (display_lists == streams.end()) return std::nullopt;
    if (!build_part_display(bundle, display_lists->second)) return std::nullopt;
  } else {
    // Any other extension is handled as an assembly, which may do without the display-list stream
    // that a part requires.
    if (!build_assembly_display(bundle, streams, path, services)) return std::nullopt;
  }
  // Runs last because it colours nodes that the builders have added.
  if (display_lists != streams.end()) apply_part_color(bundle, display_lists->second);
  return bundle;
}

Result<std::optional<DisplayBundle>> read_saved_display(const std::filesystem::path& path,
                                                        const AssemblyServices& services) {
  auto file = platform::File::open_read(path);
  if (!file) return std::move(file).error();
  auto streams = read_streams(*file, is_saved_display_stream);
  file->close();
  // An unreadable container is a success without a display, so callers can tell it from a file
  // that would not open.
  if (!streams) return std::optional<DisplayBundle>();
  return saved_display_from_streams(*streams, path, services);
}

}  // namespace tessora::saved_display
