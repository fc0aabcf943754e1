/*
 * Turns a bundle into the two buffers that are sent, and measures what its leaves show. For
 * sending, encode_bundle gathers nodes and meshes into one header, which encode_frame serialises,
 * pads and prefixes with its length. For measuring, a node's mesh index leads to placed_mesh,
 * which checks the vertex range and places the vertices, and mesh_faces then walks the indices
 * stored behind them. display_bounds gives up at the first leaf it cannot measure, while
 * display_face_points leaves that leaf out. Encoding moves the bundle's contents away, so any
 * measuring has to come first.
 */
#include "saved_display/bundle.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "saved_display/bytes.hpp"

namespace tessora::saved_display {

Result<EncodedBundle> encode_frame(const Json& header, std::vector<std::uint8_t> data) {
  std::string text;
  try {
    // The replace handler swaps invalid UTF-8 for a replacement character, so one bad name does
    // not make the whole dump throw.
    text = header.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Error(ErrorKind::InvalidData, std::string("display bundle header: ") + e.what());
  }
  // Rounds up to a multiple of 4: 13 bytes become 16, and 16 stay 16.
  const std::size_t padded = (text.size() + 3) / 4 * 4;
  // Checked before the cast below, which would silently cut a larger length down to 32 bits.
  if (padded > std::numeric_limits<std::uint32_t>::max())
    return Error(ErrorKind::InvalidData, "display bundle header is larger than 4 GiB");
  EncodedBundle out;
  out.header.reserve(4 + padded);
  const auto length = static_cast<std::uint32_t>(padded);
  // Lowest byte first on any host: a length of 272 (0x110) is written as 10 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) out.header.push_back(static_cast<std::uint8_t>(length >> shift));
  out.header.insert(out.header.end(), text.begin(), text.end());
  // The length counts this padding too; spaces after the object are still valid JSON.
  out.header.resize(4 + padded, ' ');
  out.data = std::move(data);
  return out;
}

Result<EncodedBundle> encode_bundle(DisplayBundle&& bundle) {
  Json header = Json::object();
  header["nodes"] = Json::array();
  header["meshes"] = Json::array();
  // Nodes and meshes are moved out one by one, so the caller's bundle is used up afterwards.
  for (auto& node : bundle.nodes) header["nodes"].push_back(std::move(node));
  for (auto& mesh : bundle.meshes) header["meshes"].push_back(std::move(mesh));
  return encode_frame(header, std::move(bundle.data));
}

Json identity_matrix() {
  return Json::array({1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0});
}

// The library keeps signed and unsigned integers as separate kinds, so both are accepted; a float
// such as 3.0 gives none.
std::optional<std::uint64_t> json_non_negative(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::string> leaf_key_text(const Json& node) {
  const auto key = node.find("key");
  if (key == node.end() || !key->is_array()) return std::nullopt;
  // ["a", "b"] gives "b", while ["a", 7] falls through to "a".
  if (key->size() >= 2 && (*key)[1].is_string()) return (*key)[1].get<std::string>();
  if (!key->empty() && (*key)[0].is_string()) return (*key)[0].get<std::string>();
  return std::nullopt;
}

namespace {

// A leaf's mesh and its vertices placed by the leaf's matrix, in millimetres.
struct PlacedMesh {
  // Points into the bundle's meshes, so the bundle must outlive this and its mesh list must not
  // change meanwhile.
  const Json* mesh = nullptr;
  std::vector<std::array<double, 3>> vertices;
};

// None when the mesh, its vertex range or the matrix is unusable, or a placed coordinate is not
// finite.
std::optional<PlacedMesh> placed_mesh(const DisplayBundle& bundle, const Json& node, std::uint64_t mesh_index) {
  if (mesh_index >= bundle.meshes.size()) return std::nullopt;
  const Json& mesh = bundle.meshes[mesh_index];
  const auto offset_field = mesh.find("offset");
  const auto count_field = mesh.find("vertices");
  if (offset_field == mesh.end() || count_field == mesh.end()) return std::nullopt;
  // UINT64_MAX marks an unusable field; as a real offset or count it could not fit the data
  // either.
  const std::uint64_t offset = json_non_negative(*offset_field).value_or(UINT64_MAX);
  const std::uint64_t count = json_non_negative(*count_field).value_or(UINT64_MAX);
  if (offset == UINT64_MAX || count == UINT64_MAX) return std::nullopt;
  const auto matrix_field = node.find("matrix");
  if (matrix_field == node.end() || !matrix_field->is_array() || matrix_field->size() != 12) return std::nullopt;
  double m[12];
  for (std::size_t i = 0; i < 12; ++i) {
    if (!(*matrix_field)[i].is_number()) return std::nullopt;
    m[i] = (*matrix_field)[i].get<double>();
  }
  const Bytes data(bundle.data);
  // Twelve bytes are three floats. Checking the product and the range first keeps a huge count
  // from wrapping round, and from reaching the reserve below.
  const auto size = checked_mul(count, 12);
  if (!size || !within(data, offset, *size)) return std::nullopt;
  PlacedMesh out{&mesh, {}};
  out.vertices.reserve(count);
  for (std::uint64_t v = 0; v < count; ++v) {
    float xyz[3];
    // Copied rather than cast, because nothing here checks that the offset is aligned for floats.
    std::memcpy(xyz, data.data() + offset + v * 12, 12);
    std::array<double, 3> placed;
    for (int row = 0; row < 3; ++row) {
      // Only the rotated vertex is scaled from metres; the translation is already in millimetres.
      // With an identity rotation, x = 0.5 and a translation of 10 give 510.
      placed[row] = (m[row * 4] * xyz[0] + m[row * 4 + 1] * xyz[1] + m[row * 4 + 2] * xyz[2]) * 1000.0 + m[row * 4 + 3];
      if (!std::isfinite(placed[row])) return std::nullopt;
    }
    out.vertices.push_back(placed);
  }
  return out;
}

// The faces of a placed mesh: per entry of its "faces" (triangles per face), the vertices those
// triangles use, once each, and the triangles' centroids, with the face's id from "faceIds". None
// when the index data does not fit the mesh.
std::optional<std::vector<DisplayFacePoints>> mesh_faces(const DisplayBundle& bundle, const PlacedMesh& placed) {
  const Json& mesh = *placed.mesh;
  const auto faces = mesh.find("faces");
  const auto normals = mesh.find("normals");
  if (faces == mesh.end() || !faces->is_array()) return std::nullopt;
  const bool has_normals = normals != mesh.end() && normals->is_boolean() && normals->get<bool>();
  const std::uint64_t count = placed.vertices.size();
  // Indices follow the vertices and, if present, equally large normals: 4 vertices at offset 0 put
  // them at byte 48, or 96 with normals. Reading "offset" directly relies on placed_mesh having
  // found it.
  const std::uint64_t indices_at =
      json_non_negative(mesh["offset"]).value_or(0) + count * 12 * (has_normals ? 2 : 1);
  const auto ids = mesh.find("faceIds");
  const Bytes data(bundle.data);
  std::vector<DisplayFacePoints> out;
  std::vector<std::uint32_t> used;
  // Triangles of the faces already read. With "faces" of [2, 1], the second face starts 24 bytes
  // into the indices.
  std::uint64_t triangle = 0;
  for (std::size_t k = 0; k < faces->size(); ++k) {
    const auto triangles = json_non_negative((*faces)[k]);
    if (!triangles) return std::nullopt;
    const auto bytes = checked_mul(*triangles, 12);
    if (!bytes || !within(data, indices_at + triangle * 12, *bytes)) return std::nullopt;
    used.clear();
    for (std::uint64_t i = 0; i < 3 * *triangles; ++i) {
      const std::uint32_t index = load_u32(data.data() + indices_at + triangle * 12 + i * 4);
      // The index is used below to look up placed vertices without another check.
      if (index >= count) return std::nullopt;
      used.push_back(index);
    }
    triangle += *triangles;
    DisplayFacePoints face;
    face.centroids.reserve(*triangles);
    for (std::size_t i = 0; i + 2 < used.size(); i += 3) {
      std::array<double, 3> centroid{};
      for (std::size_t corner = 0; corner < 3; ++corner) {
        for (std::size_t axis = 0; axis < 3; ++axis) centroid[axis] += placed.vertices[used[i + corner]][axis] / 3;
      }
      face.centroids.push_back(centroid);
    }
    // Must come after the centroids, as sorting breaks up the corner triples. Triangles 0 1 2 and
    // 2 1 3 leave 0 1 2 3.
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    // A missing, short or non-integer id list only leaves the face without an id.
    if (ids != mesh.end() && ids->is_array() && k < ids->size() && (*ids)[k].is_number_integer()) {
      face.face_id = (*ids)[k].get<std::int64_t>();
    }
    face.points.reserve(used.size());
    for (const std::uint32_t index : used) face.points.push_back(placed.vertices[index]);
    // A face with no triangles is kept too, so positions still match "faces".
    out.push_back(std::move(face));
  }
  return out;
}

// None means the node is not treated as a leaf, which also covers a "mesh" that is negative or not
// an integer.
std::optional<std::uint64_t> leaf_mesh(const Json& node) {
  const auto mesh_field = node.find("mesh");
  if (mesh_field == node.end()) return std::nullopt;
  return json_non_negative(*mesh_field);
}

}  // namespace

// A bundle without leaves gives an empty map, not none.
std::optional<DisplayBounds> display_bounds(const DisplayBundle& bundle) {
  DisplayBounds bounds;
  for (const auto& node : bundle.nodes) {
    const auto mesh_index = leaf_mesh(node);
    if (!mesh_index) continue;
    auto key = leaf_key_text(node);
    if (!key) return std::nullopt;
    const auto placed = placed_mesh(bundle, node, *mesh_index);
    if (!placed || placed->vertices.empty()) return std::nullopt;
    // Starts inside out so that the first vertex sets all six values.
    std::array<double, 6> box{INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
    for (const auto& p : placed->vertices) {
      for (int axis = 0; axis < 3; ++axis) {
        box[axis] = std::min(box[axis], p[axis]);
        box[axis + 3] = std::max(box[axis + 3], p[axis]);
      }
    }
    if (!bounds.emplace(std::move(*key), box).second) return std::nullopt;
  }
  return bounds;
}

std::unordered_map<std::string, std::vector<DisplayFacePoints>> display_face_points(
    const DisplayBundle& bundle, const std::set<std::string>& keys) {
  std::unordered_map<std::string, std::vector<DisplayFacePoints>> out;
  // Kept apart from `out` so that a key erased as a duplicate cannot come back with a third leaf.
  // Keys enter before their mesh is read, so an unreadable leaf still counts as a use.
  std::set<std::string> seen;
  for (const auto& node : bundle.nodes) {
    const auto mesh_index = leaf_mesh(node);
    const auto key = leaf_key_text(node);
    if (!mesh_index || !key || !keys.contains(*key)) continue;
    if (!seen.insert(*key).second) {
      out.erase(*key);  // a key shown twice names no one leaf
      continue;
    }
    const auto placed = placed_mesh(bundle, node, *mesh_index);
    if (!placed) continue;
    if (auto faces = mesh_faces(bundle, *placed)) out.emplace(*key, std::move(*faces));
  }
  return out;
}

}  // namespace tessora::saved_display
