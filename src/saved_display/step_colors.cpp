/*
 * Condenses the leaves of a display bundle into colours per part, and matches display bodies with
 * precise bodies by face id. display_face_colors does the first job, with leaf_colors settling
 * which colour wins and splitting the faces into bodies. The two link functions do the second in
 * opposite directions, sharing score_faces and better so that both rank candidates alike. A tie
 * that cannot be settled is returned as an error, not decided by order.
 */
#include "saved_display/step_colors.hpp"

#include <algorithm>
#include <limits>
#include <optional>

namespace tessora::saved_display {
namespace {

// The pointer leads into the object itself and is valid only while that object lives unchanged.
const Json* field(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

const Json* list_field(const Json& object, const char* name) {
  const Json* value = field(object, name);
  return value && value->is_array() ? value : nullptr;
}

std::optional<std::uint32_t> color_value(const Json* value) {
  if (!value) return std::nullopt;
  const auto n = json_non_negative(*value);
  if (!n) return std::nullopt;
  return static_cast<std::uint32_t>(*n & 0xFFFFFFFFu);
}

// A list shorter than the faces, or a null entry, gives none, which lets the caller fall back to
// the next source of colour.
std::optional<std::uint32_t> entry_color(const Json* list, std::size_t k) {
  if (!list || k >= list->size()) return std::nullopt;
  return color_value(&(*list)[k]);
}

std::optional<std::int64_t> face_id(const Json* list, std::size_t k) {
  if (!list || k >= list->size()) return std::nullopt;
  const Json& value = (*list)[k];
  // Unsigned values are tested first, so that one too large for int64 is refused and not wrapped
  // to a negative id.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

PartDisplayColors leaf_colors(const Json& node, const Json& mesh) {
  std::uint32_t part = kDefaultColor;
  if (auto c = color_value(field(node, "color"))) part = *c;
  else if (auto m = color_value(field(mesh, "color"))) part = *m;

  // A node's id list replaces the mesh's as a whole, while face colours further down fall back
  // entry by entry.
  const Json* ids = list_field(node, "faceIds");
  if (!ids) ids = list_field(mesh, "faceIds");
  std::vector<std::uint64_t> ends;
  if (const Json* body_ends = list_field(node, "bodyEnds"))
    for (const auto& end : *body_ends)
      if (auto n = json_non_negative(end)) ends.push_back(*n);

  PartDisplayColors out;
  if (ids)
    for (std::size_t k = 0; k < ids->size(); ++k)
      if (auto id = face_id(ids, k)) out.face_ids.push_back(*id);
  // link_precise_body searches this list by bisection and takes its size as the face count, so it
  // must be sorted and free of duplicates.
  std::sort(out.face_ids.begin(), out.face_ids.end());
  out.face_ids.erase(std::unique(out.face_ids.begin(), out.face_ids.end()), out.face_ids.end());
  const Json* faces = list_field(mesh, "faces");
  // Without a face list there is nothing to tell apart; the ids gathered above are still returned.
  if (!faces || faces->empty()) {
    out.color = part;
    return out;
  }
  const Json* node_colors = list_field(node, "faceColors");
  const Json* mesh_colors = list_field(mesh, "faceColors");
  std::uint32_t first = part;
  bool uniform = true;
  std::map<std::int64_t, std::uint32_t> current;
  std::size_t next_end = 0;
  for (std::size_t k = 0; k < faces->size(); ++k) {
    std::uint32_t c = part;
    if (auto own = entry_color(node_colors, k)) c = *own;
    else if (auto mesh_own = entry_color(mesh_colors, k)) c = *mesh_own;
    if (k == 0) first = c;
    else if (c != first) uniform = false;
    // Faces without an id count towards uniformity but enter no map. If an id repeats within a
    // body, the later face's colour stays.
    if (auto id = face_id(ids, k)) current[*id] = c;
    // Ends are running face counts: with ends 2 and 5, the first map closes after faces 0 and 1,
    // the second after face 4. The loop also steps over repeated ends, and a body without ids
    // leaves no map.
    while (next_end < ends.size() && ends[next_end] <= k + 1) {
      ++next_end;
      if (!current.empty()) out.bodies.push_back(std::exchange(current, {}));
    }
  }
  // Takes the faces after the last end, or all of them when the node has no bodyEnds.
  if (!current.empty()) out.bodies.push_back(std::move(current));
  // One shared face colour overrides the part's colour and makes the maps needless: a grey part
  // whose faces are all red is simply red.
  if (uniform) {
    out.bodies.clear();
    out.color = first;
  } else {
    out.color = part;
  }
  return out;
}

// A display body's score against the precise faces: `shows` says whether the display body has
// an id, `shown` is how many faces it has.
template <class Shows>
FaceIdScore score_faces(const Shows& shows, std::uint64_t shown, std::span<const PreciseFace> faces) {
  FaceIdScore score;
  for (const auto& face : faces)
    if (shows(face.face_id)) ++score.shared;
  // The counts are unsigned, so the smaller is taken from the larger; 6 shown against 8 precise
  // faces gives 2.
  score.difference = shown > faces.size() ? shown - faces.size() : faces.size() - shown;
  return score;
}

// More shared ids first; among equals, the closer face count.
bool better(const FaceIdScore& a, const FaceIdScore& b) {
  return a.shared != b.shared ? a.shared > b.shared : a.difference < b.difference;
}

}  // namespace

DisplayColors display_face_colors(const DisplayBundle& bundle) {
  DisplayColors colors;
  for (const auto& node : bundle.nodes) {
    const Json* mesh_field = field(node, "mesh");
    const auto mesh_index = mesh_field ? json_non_negative(*mesh_field) : std::nullopt;
    if (!mesh_index || *mesh_index >= bundle.meshes.size()) continue;
    // Leaves with the same key text share one entry, and the last one in node order replaces those
    // before it.
    colors.insert_or_assign(leaf_key_text(node).value_or(""),
                            leaf_colors(node, bundle.meshes[*mesh_index]));
  }
  return colors;
}

// The vector is not cleared, so scores line up with body indices only if it starts empty.
void count_shared_face_ids(std::span<const FaceColorMap> bodies, std::span<const PreciseFace> faces,
                           std::vector<FaceIdScore>& scores) {
  for (const auto& body : bodies)
    scores.push_back(score_faces([&](std::int64_t id) { return body.contains(id); }, body.size(), faces));
}

Result<const FaceColorMap*> link_face_colors(std::span<const FaceColorMap> bodies,
                                             std::span<const PreciseFace> faces) {
  if (bodies.empty()) return static_cast<const FaceColorMap*>(nullptr);
  const Error unlinked(ErrorKind::Other, "표시 면 ID와 정밀 본체의 면 색상을 연결할 수 없습니다.");
  std::vector<FaceIdScore> scores;
  count_shared_face_ids(bodies, faces, scores);
  // better orders the best score as the smallest, and min_element returns the first of equals, so
  // ties need to be sought only after it.
  const std::size_t chosen = static_cast<std::size_t>(std::min_element(scores.begin(), scores.end(), better) - scores.begin());
  // Shared ids rank first, so if the best body has none, no other body has any.
  if (scores[chosen].shared == 0) return unlinked;
  const FaceColorMap& body = bodies[chosen];
  for (std::size_t i = chosen + 1; i < bodies.size(); ++i) {
    if (scores[i] != scores[chosen]) continue;
    for (const auto& face : faces) {
      const auto a = body.find(face.face_id);
      const auto b = bodies[i].find(face.face_id);
      const bool a_has = a != body.end(), b_has = b != bodies[i].end();
      // Tied bodies are interchangeable when they agree on the precise body's own ids. Both
      // lacking an id is agreement; one lacking it, or another colour, is not. Ids outside the
      // precise body are not compared.
      if (a_has != b_has || (a_has && a->second != b->second)) return unlinked;
    }
  }
  // Points into the caller's bodies, which must outlive the result.
  return &body;
}

Result<std::optional<std::size_t>> link_precise_body(std::span<const std::int64_t> display_face_ids,
                                                     std::span<const std::span<const PreciseFace>> bodies) {
  const auto shows = [&](std::int64_t id) {
    return std::binary_search(display_face_ids.begin(), display_face_ids.end(), id);
  };
  std::optional<std::size_t> chosen;
  FaceIdScore best;
  bool tied = false;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const FaceIdScore score = score_faces(shows, display_face_ids.size(), bodies[i]);
    // Skipped before ranking, so bodies without a common id can neither win nor tie.
    if (score.shared == 0) continue;
    if (!chosen || better(score, best)) {
      chosen = i;
      best = score;
      // A tie among weaker bodies no longer matters: shared counts 3, 3, 5 tie at the second and
      // are settled by the third.
      tied = false;
    } else if (score == best) {
      tied = true;
    }
  }
  // Bodies that share ids (SolidWorks numbers each body's faces on its own) can score alike.
  if (tied) return Error(ErrorKind::Other, "면 ID로 정밀 본체를 하나로 정할 수 없습니다.");
  return chosen;
}

}  // namespace tessora::saved_display
