/*
 * Builds the STEP entities that put a file's root products under a new "Coordinate frame" product,
 * and finds the place to insert them. add_coordinate_frame streams the file in chunks into a
 * FrameScanner, whose feed splits the bytes into statements and whose read_entity notes the few
 * entity kinds that matter. References are resolved in finish, after the last byte, because a STEP
 * entity may refer to one that comes later. The input is not modified: the result is a text and an
 * offset, or nothing when the file's structure does not allow the insertion.
 */
#include "solidworks/frame_insertion.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>

#include "base/text.hpp"
#include "solidworks/step_values.hpp"

namespace tessora::solidworks {

namespace {

constexpr std::size_t kReadChunk = 262144;
// This and kEntitiesPerRoot must equal the number of add calls in FrameScanner::finish, before its
// last loop and in one round of it; the overflow check there depends on them.
constexpr std::uint64_t kFrameEntities = 21;    // the frame product, its placement and context
constexpr std::uint64_t kEntitiesPerRoot = 5;   // each former root's link to the frame product

// STEP's whitespace: tab, line feed, form feed, carriage return and space.
constexpr bool is_step_space(std::uint8_t c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_step_space(static_cast<std::uint8_t>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_step_space(static_cast<std::uint8_t>(text.back()))) text.remove_suffix(1);
  return text;
}

// An entity number: decimal digits with an optional leading "+", within 64 bits.
std::optional<std::uint64_t> parse_entity_number(std::string_view text) {
  // from_chars takes no leading "+", so it is removed here. The end check rejects trailing text
  // such as "12a", and a value beyond 64 bits sets ec.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// How many references `text` holds, counted up to three (enough to tell one and two from
// more), with the first two.
struct References {
  int count = 0;
  std::array<std::uint64_t, 2> first{};
};
References count_references(std::string_view text) {
  References refs;
  // Stopping at three keeps long parameter lists cheap, as callers test for exactly one or exactly
  // two.
  while (refs.count < 3) {
    auto next = next_reference(text);
    if (!next) break;
    if (refs.count < 2) refs.first[static_cast<std::size_t>(refs.count)] = *next;
    ++refs.count;
  }
  return refs;
}

// A pair of entity numbers; the multiplier spreads the first number over the bits.
struct PairHash {
  std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& p) const {
    return std::hash<std::uint64_t>{}(p.first * 0x9E3779B97F4A7C15ull ^ p.second);
  }
};

// `pattern` with each "{}" replaced by the next number.
std::string fill(std::string_view pattern, std::initializer_list<std::uint64_t> numbers) {
  std::string out;
  auto number = numbers.begin();
  for (std::size_t at = 0;;) {
    const auto slot = pattern.find("{}", at);
    if (slot == std::string_view::npos || number == numbers.end()) {
      out += pattern.substr(at);
      return out;
    }
    out += pattern.substr(at, slot - at);
    out += std::to_string(*number++);
    at = slot + 2;
  }
}

}  // namespace

// Consumes `rest` up to the end of the number found, so repeated calls walk through the
// references. A "#" without digits or with a number beyond 64 bits is skipped; each round removes
// at least the "#", so the loop ends.
std::optional<std::uint64_t> next_reference(std::string_view& rest) {
  for (;;) {
    auto hash = rest.find('#');
    if (hash == std::string_view::npos) {
      rest = {};
      return std::nullopt;
    }
    rest.remove_prefix(hash + 1);
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0) continue;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + digits, value);
    rest.remove_prefix(digits);
    if (ec == std::errc()) return value;
  }
}

// `last` is raised before it is used: with last = 120 the entity becomes #121, and 121 is returned
// for later entities to refer to.
std::uint64_t append_frame_entity(std::uint64_t& last, std::string& text, std::string_view entity) {
  ++last;
  text += "#" + std::to_string(last) + "=";
  text += entity;
  text += ";\r\n";
  return last;
}

std::string frame_vector_text(std::string_view name, double x, double y, double z) {
  const auto [a, b, c] = step_reals_fixed(x, y, z);
  return std::string(name) + "('',(" + a + "," + b + "," + c + "))";
}

void FrameScanner::feed(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t c : bytes) {
    ++position_;
    if (in_comment_) {
      if (c == '/' && after_star_) in_comment_ = false;
      after_star_ = c == '*';
      continue;
    }
    if (quote_ != 0) {
      // A doubled quote closes the string and opens it again: the same outcome.
      if (c == quote_) quote_ = 0;
      continue;
    }
    const bool opens_comment = after_slash_ && c == '*';
    // Remembers a "/" for one character only, so "/ *" does not open a comment.
    after_slash_ = c == '/' && !opens_comment;
    if (opens_comment) {
      // The "*" that opens a comment cannot also close it: "/*/" stays open.
      in_comment_ = true;
      after_star_ = false;
      // The "/" was stored as ordinary text before the "*" showed that it opened a comment, so it
      // is taken back.
      if (!statement_.empty() && statement_.back() == '/') statement_.pop_back();
    } else if (c == '\'' || c == '"') {
      quote_ = c;
    } else if (c == ';') {
      end_statement();
      statement_.clear();
    } else if (!(statement_.empty() && is_step_space(c)) && statement_.size() < kStatementCap) {
      statement_.push_back(static_cast<char>(c));
    }
  }
}

void FrameScanner::end_statement() {
  const std::string_view statement = trim(statement_);
  if (ascii_equal_ignoring_case(statement, "DATA")) {
    ++data_sections_;
    in_data_ = true;
  } else if (in_data_ && ascii_equal_ignoring_case(statement, "ENDSEC")) {
    // statement_end_ still marks the end of the statement before ENDSEC, because it is updated
    // last in this function. Counting from 0 in "DATA;#1=X();ENDSEC;", the offset is 12, right
    // after "#1=X();", so the new entities land inside the section.
    insertion_offset_ = statement_end_;
    in_data_ = false;
  } else if (in_data_ && statement.starts_with('#')) {
    read_entity(statement);
  }
  statement_end_ = position_;
}

void FrameScanner::read_entity(std::string_view statement) {
  const auto equals = statement.find('=');
  if (equals == std::string_view::npos) return;
  // For "#12 = PRODUCT(" the "=" is at 4, so this takes the three characters "12 " and trims them
  // to "12".
  const auto number = parse_entity_number(trim(statement.substr(1, equals - 1)));
  if (!number) return;
  // Raised before the entity's name is looked at, so that kinds ignored below still reserve their
  // numbers. In a complex entity such as "#5=(A() B())" the name comes out empty and matches no
  // branch.
  highest_ = std::max(highest_, *number);
  const auto open = statement.find('(', equals + 1);
  if (open == std::string_view::npos) return;
  const std::string_view name = trim(statement.substr(equals + 1, open - equals - 1));
  const std::string_view parameters = statement.substr(open);
  // Compared by suffix so that specialised kinds such as ADVANCED_BREP_SHAPE_REPRESENTATION count
  // too; 20 is the length of the suffix itself.
  if (name.size() >= 20 && name.ends_with("SHAPE_REPRESENTATION")) {
    shape_representations_.insert(*number);
  } else if (name == "PRODUCT_DEFINITION") {
    product_definitions_.insert(*number);
  } else if (name == "PRODUCT_DEFINITION_SHAPE") {
    const auto refs = count_references(parameters);
    if (refs.count == 1) definition_shapes_[*number] = refs.first[0];
  } else if (name == "NEXT_ASSEMBLY_USAGE_OCCURRENCE") {
    const auto refs = count_references(parameters);
    // The first reference is the assembly and the second the component used in it, the same order
    // in which finish writes its own occurrences.
    if (refs.count == 2) used_children_.insert(refs.first[1]);
  } else if (name == "SHAPE_DEFINITION_REPRESENTATION") {
    const auto refs = count_references(parameters);
    if (refs.count == 2) shape_links_.emplace_back(refs.first[0], refs.first[1]);
  }
}

std::optional<FrameInsertion> FrameScanner::finish(const FrameMatrix& m) const {
  // Requires exactly one data section that was closed by ENDSEC, and input that does not stop
  // inside a comment or string.
  if (!insertion_offset_ || data_sections_ != 1 || in_comment_ || quote_ != 0) return std::nullopt;

  // The roots: product definitions with a shape that no assembly uses as a component.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> roots;
  // The pairs in `roots`, looked up rather than searched: a file may hold many roots.
  std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, PairHash> listed;
  for (const auto& [shape, representation] : shape_links_) {
    const auto definition = definition_shapes_.find(shape);
    if (definition == definition_shapes_.end()) continue;
    const std::uint64_t d = definition->second;
    if (!product_definitions_.contains(d) || used_children_.contains(d)) continue;
    // A root whose representation was not recorded gives up on the whole file, since leaving it
    // out would place only some of the roots in the frame.
    if (!shape_representations_.contains(representation)) return std::nullopt;
    const std::pair root(d, representation);
    // The set removes repeated links, while the vector keeps the roots in file order.
    if (listed.insert(root).second) roots.push_back(root);
  }
  if (roots.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The first test bounds roots.size(), so the product in the second cannot overflow nor the
  // subtraction wrap. One root needs 21 + 5 = 26 numbers, so highest_ may be at most kMax - 26.
  if (roots.size() > (kMax - kFrameEntities) / kEntitiesPerRoot ||
      highest_ > kMax - kFrameEntities - kEntitiesPerRoot * roots.size()) {
    return std::nullopt;
  }

  std::string text = "\r\n/* Tessora coordinate frame */\r\n";
  // Numbering continues after the highest number in the file, so new entities cannot clash with
  // existing ones.
  std::uint64_t last = highest_;
  auto add = [&](std::string_view entity) { return append_frame_entity(last, text, entity); };
  const auto p0 = add(frame_vector_text("CARTESIAN_POINT", 0, 0, 0));
  const auto z0 = add(frame_vector_text("DIRECTION", 0, 0, 1));
  const auto x0 = add(frame_vector_text("DIRECTION", 1, 0, 0));
  const auto a0 = add(fill("AXIS2_PLACEMENT_3D('',#{},#{},#{})", {p0, z0, x0}));
  // The matrix is read by rows of four: elements 3, 7 and 11 are the origin, 2, 6 and 10 the Z
  // axis, and 0, 4 and 8 the X axis. Y is not written, as STEP derives it from the other two. For
  // an identity matrix this placement equals a0.
  const auto p1 = add(frame_vector_text("CARTESIAN_POINT", m[3], m[7], m[11]));
  const auto z1 = add(frame_vector_text("DIRECTION", m[2], m[6], m[10]));
  const auto x1 = add(frame_vector_text("DIRECTION", m[0], m[4], m[8]));
  const auto a1 = add(fill("AXIS2_PLACEMENT_3D('',#{},#{},#{})", {p1, z1, x1}));
  const auto u1 = add("(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.))");
  const auto u2 = add("(NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.))");
  const auto u3 = add("(NAMED_UNIT(*) SI_UNIT($,.STERADIAN.) SOLID_ANGLE_UNIT())");
  const auto context = add(fill(
      "(GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNIT_ASSIGNED_CONTEXT((#{},#{},#{})) "
      "REPRESENTATION_CONTEXT('',''))", {u1, u2, u3}));
  const auto application = add("APPLICATION_CONTEXT('automotive design')");
  const auto product_context = add(fill("PRODUCT_CONTEXT('',#{},'mechanical')", {application}));
  const auto definition_context =
      add(fill("PRODUCT_DEFINITION_CONTEXT('part definition',#{},'design')", {application}));
  const auto product =
      add(fill("PRODUCT('Coordinate frame','Coordinate frame','',(#{}))", {product_context}));
  const auto formation = add(fill("PRODUCT_DEFINITION_FORMATION('','',#{})", {product}));
  const auto definition =
      add(fill("PRODUCT_DEFINITION('design','',#{},#{})", {formation, definition_context}));
  const auto shape = add(fill("PRODUCT_DEFINITION_SHAPE('','',#{})", {definition}));
  // Both placements are items of this representation because the transformation of each root
  // refers to them.
  const auto representation =
      add(fill("SHAPE_REPRESENTATION('',(#{},#{}),#{})", {a0, a1, context}));
  add(fill("SHAPE_DEFINITION_REPRESENTATION(#{},#{})", {shape, representation}));

  // Each root becomes a component of the frame product: an occurrence with its shape, and a
  // relationship from the root's representation to the frame's that carries the a0 and a1 pair.
  // Two roots thus bring the total to 21 + 10 = 31 entities.
  for (const auto& [d, r] : roots) {
    const auto usage =
        add(fill("NEXT_ASSEMBLY_USAGE_OCCURRENCE('frame','','',#{},#{},$)", {definition, d}));
    const auto usage_shape = add(fill("PRODUCT_DEFINITION_SHAPE('','',#{})", {usage}));
    const auto transformation = add(fill("ITEM_DEFINED_TRANSFORMATION('','',#{},#{})", {a0, a1}));
    const auto relationship = add(fill(
        "(REPRESENTATION_RELATIONSHIP('','',#{},#{}) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#{}) "
        "SHAPE_REPRESENTATION_RELATIONSHIP())", {r, representation, transformation}));
    add(fill("CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#{},#{})", {relationship, usage_shape}));
  }
  return FrameInsertion{std::move(text), *insertion_offset_};
}

Result<std::optional<FrameInsertion>> add_coordinate_frame(platform::File file, std::uint64_t start,
                                                           const FrameMatrix& frame) {
  const platform::File input = std::move(file);  // closed on every way out
  for (double v : frame) {
    // Checked before any reading, as STEP has no notation for NaN or infinity.
    if (!std::isfinite(v)) return Error::msg("Invalid frame matrix");
  }
  auto buffer = std::make_unique<std::uint8_t[]>(kReadChunk);
  std::span<std::byte> chunk(reinterpret_cast<std::byte*>(buffer.get()), kReadChunk);
  FrameScanner scanner;
  // A read may return fewer bytes than asked for, so the offset advances by the count received and
  // only a count of 0 ends the loop. The scanner is not told `start`, so its insertion offset is
  // relative to it.
  for (std::uint64_t offset = start;;) {
    auto n = input.read_at(offset, chunk);
    if (!n) return std::move(n).error();
    if (*n == 0) break;
    scanner.feed({buffer.get(), *n});
    offset += *n;
  }
  // A file that cannot take the frame gives an empty optional here, not an error; errors are kept
  // for a bad matrix and failed reads.
  return scanner.finish(frame);
}

}  // namespace tessora::solidworks
