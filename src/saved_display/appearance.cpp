/*
 * Recovers face ids and colours from a display list by finding stored strings and testing the
 * bytes at fixed distances around them. The part path walks the gaps between face blocks,
 * remembering colours by archive index so that later faces can refer back to them. The assembly
 * path makes two passes: the first collects class tags and the strings that open component
 * sections, the second reads the face and body records of each wanted section. Each top-level
 * reader shares one text budget among its scans, so exhausting it ends the whole read. Bytes that
 * do not fit a pattern give no colour rather than an error.
 */
#include "saved_display/appearance.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

namespace tessora::saved_display {
namespace {

constexpr std::uint8_t kVisualProperties[] = {'m', 'o', 'V', 'i', 's', 'u', 'a', 'l', 'P', 'r',
                                              'o', 'p', 'e', 'r', 't', 'i', 'e', 's', '_', 'c'};
constexpr std::uint8_t kTempFaceTessData[] = {'u', 'o', 'T', 'e', 'm', 'p', 'F', 'a', 'c', 'e',
                                              'T', 'e', 's', 's', 'D', 'a', 't', 'a', '_', 'c'};
constexpr std::uint8_t kObjectFollows[] = {2, 0, 0, 0, 1, 0, 0, 0};
constexpr std::uint8_t kStringPrefix[] = {0xFF, 0xFE, 0xFF};
constexpr std::uint8_t kNewObject[] = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};

bool is_surf_id_rep(std::string_view text) {
  return text.starts_with("mo") && text.find("SurfIdRep_c,") != std::string_view::npos;
}

// A COLORREF stores red first: bytes 12 34 56 give 0x123456.
std::uint32_t rgb(const std::uint8_t* colorref) {
  return std::uint32_t{colorref[0]} << 16 | std::uint32_t{colorref[1]} << 8 | colorref[2];
}

// Callers must have established that two bytes exist at `at`.
std::int16_t i16_at_unchecked(Bytes bytes, std::uint64_t at) {
  return static_cast<std::int16_t>(load_u16(bytes.data() + at));
}

// The colour all of `colors` share; none when they differ, when they all have none, or when
// there are none.
std::optional<std::uint32_t> uniform(const std::vector<std::optional<std::uint32_t>>& colors) {
  if (colors.empty() || !std::all_of(colors.begin(), colors.end(), [&](const auto& c) { return c == colors.front(); }))
    return std::nullopt;
  return colors.front();
}

// The faces and bodies of one component's section of an assembly display list.
AppearanceOverride read_section(Bytes section, const std::set<std::uint16_t>& face_tags, TextBudget& budget) {
  AppearanceOverride out;
  std::vector<std::optional<std::uint32_t>> body_colors;
  std::uint64_t s = 0;  // end of the last record
  std::size_t l = 0;    // face count at the last body record
  StoredStringScan scan(section, budget);
  while (auto hit = scan.next()) {
    const std::uint64_t u = hit->position;
    const std::uint64_t e = hit->string.end;
    if (is_surf_id_rep(hit->string.text)) {
      // Also keeps the subtraction in the next line from wrapping.
      if (u < s) continue;  // inside the previous record
      const Bytes searched = section.subspan(s, u - s);
      std::optional<std::uint32_t> color;
      std::size_t from = 0;
      while (auto q = find_bytes(searched, from, kObjectFollows)) {
        from = *q + 1;
        // A marker counts only when a known face class stands just before it: its two-byte tag
        // from the first pass, or the 20-byte class name in full. Other markers are stepped over
        // one byte at a time.
        const bool tagged = *q >= 2 && face_tags.contains(load_u16(searched.data() + *q - 2));
        const bool temp = *q >= 20 && bytes_equal_at(searched, *q - 20, kTempFaceTessData);
        if (!tagged && !temp) continue;
        const std::uint64_t o = *q + 8;
        color = read_visual_properties_color(searched, o);
        if (within(searched, o, 2)) {
          const std::int16_t tag = i16_at_unchecked(searched, o);
          // A positive value is a back-reference, for which no colour was read above. The face is
          // pushed only after this loop, so the current size of face_ids is its index.
          if (tag > 0) out.tagged_faces.emplace_back(out.face_ids.size(), tag);
        }
        // The first accepted marker decides, even when its object gave no colour.
        break;
      }
      out.face_ids.push_back(u >= 8 ? load_u32(section.data() + u - 8) : 0xFFFFFFFFu);
      out.face_colors.push_back(color);
      s = e;
      continue;
    }
    const auto body = read_body_record(section, u, e);
    if (!body) continue;
    const auto color = *body;
    body_colors.push_back(color);
    // A body record follows its faces, so its colour goes to those since the previous body record
    // that have none of their own. With l = 2 and five faces read, faces 2 to 4 are considered,
    // and l then becomes 5.
    if (color)
      for (std::size_t f = l; f < out.face_colors.size(); ++f)
        if (!out.face_colors[f]) out.face_colors[f] = color;
    l = out.face_colors.size();
    out.body_ends.push_back(l);
    s = e;
  }
  // A body without a colour counts as a differing entry, so one such body among coloured ones
  // leaves no uniform colour.
  out.uniform_color = uniform(body_colors);
  return out;
}

}  // namespace

std::optional<std::optional<std::uint32_t>> read_body_record(Bytes b, std::uint64_t u, std::uint64_t e) {
  if (u < 16 || u32_at(b, u - 16) != 6u || u32_at(b, u - 4) != 0u) return std::nullopt;
  // The object starts after the zero u32 and the 8-byte marker, hence e + 12; the forms below lack
  // that u32, hence e + 8.
  if (u32_at(b, e) == 0u && bytes_equal_at(b, e + 4, kObjectFollows)) return read_visual_properties_color(b, e + 12);
  if (bytes_equal_at(b, e, kObjectFollows) || bytes_equal_at(b, e, kNewObject)) return read_visual_properties_color(b, e + 8);
  return std::nullopt;
}

std::optional<std::uint32_t> read_body_color(Bytes bytes) {
  std::vector<std::optional<std::uint32_t>> colors;
  TextBudget budget(bytes.size());
  StoredStringScan scan(bytes, budget);
  while (auto hit = scan.next())
    if (const auto body = read_body_record(bytes, hit->position, hit->string.end)) colors.push_back(*body);
  // Unread records might hold another colour, so a partial scan proves nothing about all bodies.
  if (budget.exhausted()) return std::nullopt;
  return uniform(colors);
}

std::optional<SurfIdRep> find_surf_id_rep(StoredStringScan& scan) {
  while (auto hit = scan.next())
    if (is_surf_id_rep(hit->string.text))
      return SurfIdRep{hit->position, hit->string.end, std::move(hit->string.text)};
  return std::nullopt;
}

std::optional<std::uint32_t> read_visual_properties_color(Bytes b, std::uint64_t o) {
  const auto t = u16_at(b, o);
  if (!t) return std::nullopt;
  std::uint64_t colors = 0;
  std::uint64_t marker = 0;
  if (*t == 0xFFFF) {
    // Tag, schema and name length take 2 bytes each, so the 20-byte name starts at o + 6, the
    // colours at o + 26 and, 12 bytes on, the marker at o + 38. With a tag alone, the colours
    // start at o + 2.
    if (!bytes_equal_at(b, o + 6, kVisualProperties)) return std::nullopt;
    colors = o + 26;
    marker = o + 38;
  } else if (*t >= 0x8000) {
    colors = o + 2;
    marker = o + 14;
  } else {
    return std::nullopt;  // a reference to an object stored earlier
  }
  // Three COLORREFs, each with a zero fourth byte, then a stored string's marker.
  if (!within(b, colors, 12) || b[colors + 3] != 0 || b[colors + 7] != 0 || b[colors + 11] != 0)
    return std::nullopt;
  if (!bytes_equal_at(b, marker, kStringPrefix)) return std::nullopt;
  return rgb(b.data() + colors);
}

// Faces must be in stream order: each one's records are sought between its block's end and the
// next block's start, and a back-reference finds only colours archived by earlier faces.
void read_face_appearance(Bytes stream, std::span<FaceTessellation> faces) {
  std::map<std::int16_t, std::uint32_t> archived;  // archive index of an object -> its colour
  TextBudget budget(stream.size());
  for (std::size_t i = 0; i < faces.size(); ++i) {
    FaceTessellation& face = faces[i];
    const std::uint64_t end = i + 1 < faces.size() ? faces[i + 1].block_start : stream.size();
    // Overlapping blocks would make the length below wrap.
    if (face.block_end > end) continue;
    const Bytes range = stream.subspan(face.block_end, end - face.block_end);
    StoredStringScan scan(range, budget);
    const auto first = find_surf_id_rep(scan);
    const auto second = first ? find_surf_id_rep(scan) : std::nullopt;
    // Faces already handled keep their values; this one and the rest stay untouched.
    if (budget.exhausted()) return;
    // A record is accepted only when the same identity string occurs twice in a row among the
    // identity strings of the gap.
    if (!second || second->text != first->text) continue;

    const std::uint64_t e1 = first->end;
    const std::uint64_t p2 = second->position;
    face.face_id = p2 >= 8 ? std::optional(static_cast<std::int32_t>(load_u32(range.data() + p2 - 8)))
                           : std::nullopt;

    const auto n = u32_at(range, e1 + 2);
    if (!n) continue;
    // The count n moves the object by 28 bytes per item: n = 3 puts it at e1 + 118 and its marker
    // at e1 + 110.
    const std::uint64_t o = e1 + 34 + 28 * std::uint64_t{*n};  // < 2^38: cannot wrap
    if (o > range.size() || !bytes_equal_at(range, o - 8, kObjectFollows)) continue;
    if (const auto color = read_visual_properties_color(range, o)) {
      face.color = color;
      if (p2 >= 42 && u32_at(range, p2 - 42) == 2u) {
        // Files this object's colour under its archive index, for later faces that store the index
        // instead of the object.
        const std::int16_t k = i16_at_unchecked(range, p2 - 38);
        if (k > 0) archived[k] = *color;
      }
    } else if (within(range, o, 2)) {
      const auto known = archived.find(i16_at_unchecked(range, o));
      face.color = known == archived.end() ? std::nullopt : std::optional(known->second);
    }
  }
}

std::optional<std::uint32_t> read_part_color(Bytes stream) {
  const auto i = find_bytes(stream, 0, kVisualProperties);
  if (!i) return std::nullopt;
  // Here the offsets count from the class name: colours at 20, marker at 32, 35 bytes in total.
  // Only the first occurrence of the name is tried.
  if (!within(stream, *i, 35) || stream[*i + 23] != 0 || stream[*i + 27] != 0 || stream[*i + 31] != 0 ||
      !bytes_equal_at(stream, *i + 32, kStringPrefix))
    return std::nullopt;
  return rgb(stream.data() + *i + 20);
}

std::unordered_map<std::string, AppearanceOverride> read_assembly_appearance(
    Bytes stream, const std::unordered_set<std::string>& keys) {
  struct Head {
    std::size_t position;
    std::size_t end;
    std::string text;
  };
  std::set<std::uint16_t> face_tags;
  std::vector<Head> heads;
  TextBudget budget(stream.size());
  StoredStringScan scan(stream, budget);
  while (auto hit = scan.next()) {
    const std::string& text = hit->string.text;
    const std::uint64_t e = hit->string.end;
    if (is_surf_id_rep(text) && within(stream, e, 18) && bytes_equal_at(stream, e + 10, kObjectFollows)) {
      // The tag sits directly before the marker, the same place where read_section looks for it.
      // Tags are gathered over the whole stream first because a section may use a class introduced
      // elsewhere.
      const std::uint16_t tag = load_u16(stream.data() + e + 8);
      if (tag >= 0x8001 && tag <= 0xFFFE) face_tags.insert(tag);
    }
    // Strings with both "@" and "/" are kept even when not in `keys`, since they end the section
    // of the component before them.
    if (text.find('@') != std::string::npos && (keys.contains(text) || text.find('/') != std::string::npos))
      heads.push_back({hit->position, hit->string.end, text});
  }

  std::unordered_map<std::string, AppearanceOverride> overrides;
  for (std::size_t h = 0; h < heads.size(); ++h) {
    if (!keys.contains(heads[h].text)) continue;
    const std::size_t start = heads[h].end;
    // A section runs from the end of its head to the next head: heads at 100 to 140 and at 900
    // give bytes 140 to 899.
    const std::size_t end = h + 1 < heads.size() ? heads[h + 1].position : stream.size();
    if (end < start || end > stream.size()) continue;
    // When a key heads several sections, the last one read replaces the others.
    overrides.insert_or_assign(heads[h].text, read_section(stream.subspan(start, end - start), face_tags, budget));
  }
  // Past the budget the records cannot be trusted to have been read: no overrides at all.
  if (budget.exhausted()) return {};
  return overrides;
}

}  // namespace tessora::saved_display
