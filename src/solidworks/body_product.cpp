// StepWriter::body_product: copying a translated body into a file under construction.
#include "solidworks/body_product.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>
#include <string>

#include "base/text.hpp"
#include "solidworks/precise_body.hpp"
#include "solidworks/step_writer.hpp"

namespace tessora::solidworks {
namespace {

// The wording names the fault alone; body_product hands these messages on unchanged for a bad
// entity number, while parse_step_refs replaces them with its own.
constexpr std::string_view kEmptyNumber = "cannot parse integer from empty string";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";

constexpr std::string_view kItemsOpen = "('',(";
constexpr std::string_view kItemsClose = "),$);";
constexpr std::string_view kRepresentationSuffix = "SHAPE_REPRESENTATION";

// Decimal digits to a number; the first fault met decides the message.
Result<std::uint64_t> parse_digits(std::string_view digits) {
  if (digits.empty()) return Error::msg(std::string(kEmptyNumber));
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!is_ascii_digit(c)) return Error::msg(std::string(kInvalidDigit));
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested by division before the step, since value * 10 + digit could already have wrapped. At
    // value 1844674407370955161 a digit 5 still fits and gives UINT64_MAX, while a digit 6 lowers
    // the limit to 1844674407370955160 and fails.
    if (value > (UINT64_MAX - digit) / 10) return Error::msg(std::string(kTooLarge));
    value = value * 10 + digit;
  }
  return value;
}

// An unsigned decimal with an optional leading "+".
Result<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.empty()) return Error::msg(std::string(kEmptyNumber));
  if (text.front() == '+') {
    text.remove_prefix(1);
    // A lone "+" counts as a bad digit, not as an empty number, so this case is settled before
    // parse_digits sees the empty rest.
    if (text.empty()) return Error::msg(std::string(kInvalidDigit));
  }
  return parse_digits(text);
}

Result<std::uint64_t> shifted(std::uint64_t number, std::uint64_t base) {
  if (number > UINT64_MAX - base) return Error::msg(std::string(kTooLarge));
  return number + base;
}

void append_number(std::string& out, std::uint64_t number) {
  // UINT64_MAX has 20 decimal digits, so to_chars cannot run out of room and its error code needs
  // no check.
  char digits[20];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
  out.append(digits, end);
}

// Appends `body` with every entity reference outside a string raised by `base`. The text between
// quotes and references goes across in runs: a body's text is megabytes.
Status append_renumbered(std::string& out, std::string_view body, std::uint64_t base) {
  bool in_string = false;
  for (std::size_t i = 0; i < body.size();) {
    // Inside a string only a quote ends the run, so a '#' in a name is copied as text. The min
    // turns "not found" into the end of the body, which the break below relies on.
    const std::size_t mark = std::min(body.find_first_of(in_string ? "'" : "'#", i), body.size());
    out.append(body.substr(i, mark - i));
    if (mark == body.size()) break;
    const char c = body[mark];
    out.push_back(c);
    i = mark + 1;
    if (c == '\'') {
      // A doubled quote inside a string flips this twice, so the state after it is right without a
      // special case.
      in_string = !in_string;
      continue;
    }
    const std::size_t start = i;
    while (i < body.size() && is_ascii_digit(body[i])) ++i;
    // With base 40, "#12" goes out as "#52". A '#' outside a string with no digit after it is an
    // error, not text to copy.
    auto number = parse_digits(body.substr(start, i - start));
    if (!number) return std::move(number).error();
    auto renumbered = shifted(*number, base);
    if (!renumbered) return std::move(renumbered).error();
    append_number(out, *renumbered);
  }
  return {};
}

// The representation written by the translator, "<kind>('',(<items>),$);", or none.
struct RepresentationLine {
  std::string_view kind;
  std::string_view items;
};

std::optional<RepresentationLine> representation_line(std::string_view body) {
  const std::size_t p = body.find(kItemsOpen);
  // The length test comes first because the suffix is read backwards from p, and p minus its size
  // would wrap for a short prefix.
  if (p == std::string_view::npos || p < kRepresentationSuffix.size()) return std::nullopt;
  if (body.substr(p - kRepresentationSuffix.size(), kRepresentationSuffix.size()) != kRepresentationSuffix) {
    return std::nullopt;
  }
  const std::size_t items_start = p + kItemsOpen.size();
  // For "ADVANCED_BREP_SHAPE_REPRESENTATION('',(#3,#17),$);" the kind is the text before "('',("
  // and the items are "#3,#17". Both are views into `body` and live no longer than it.
  if (body.size() - items_start < kItemsClose.size() || !body.ends_with(kItemsClose)) return std::nullopt;
  return RepresentationLine{body.substr(0, p),
                            body.substr(items_start, body.size() - kItemsClose.size() - items_start)};
}

std::string join(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out += ',';
    out += text;
  }
  return out;
}

}  // namespace

Result<std::vector<std::uint64_t>> parse_step_refs(std::string_view items, std::uint64_t base) {
  std::vector<std::uint64_t> numbers;
  for (std::size_t start = 0;;) {
    const std::size_t comma = std::min(items.find(',', start), items.size());
    const std::string_view piece = items.substr(start, comma - start);
    // An empty list, a doubled comma or a trailing comma leaves an empty piece, which fails here.
    if (!piece.starts_with('#')) return Error::msg("잘못된 형상 참조");
    auto number = parse_unsigned(piece.substr(1));
    if (number) number = shifted(*number, base);
    if (!number) return Error::msg("잘못된 형상 참조");
    numbers.push_back(*number);
    if (comma == items.size()) break;
    start = comma + 1;
  }
  return numbers;
}

namespace {

// The style entities a body's own colours are written with; display colours replace them.
bool is_style_entity(std::string_view entity_text) {
  static constexpr std::string_view kStyles[] = {
      "COLOUR_RGB",          "STYLED_ITEM",           "FILL_AREA_STYLE",          "SURFACE_SIDE_STYLE",
      "SURFACE_STYLE_USAGE", "FILL_AREA_STYLE_COLOUR", "SURFACE_STYLE_FILL_AREA", "PRESENTATION_STYLE_ASSIGNMENT"};
  // The whole name up to the first parenthesis is compared, not a prefix. A complex entity, which
  // opens with a parenthesis, has an empty name here and so is no style.
  const std::string_view name = entity_text.substr(0, entity_text.find('('));
  return std::find(std::begin(kStyles), std::end(kStyles), name) != std::end(kStyles);
}

}  // namespace

Result<ProductEntities> StepWriter::body_product(std::string_view name, const PreciseBody& body,
                                                 const saved_display::PartDisplayColors* colours) {
  // Taken once, before last_ moves: every number of the body is raised by this same amount, which
  // keeps its references consistent. With last_ at 40, the body's #3 becomes #43 both where it is
  // defined and where it is used.
  const std::uint64_t base = last_;
  std::vector<std::string> styled_items;
  std::optional<std::uint64_t> uncertainty;
  std::optional<RepresentationSpec> representation;

  const std::string_view text = body.step_text;
  // The extra eighth leaves room for references that grow longer once raised.
  text_.reserve(text_.size() + text.size() + text.size() / 8);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    // The carriage return has to go, because representation_line accepts only text that ends
    // exactly in "),$);".
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;
    // Only lines that begin with '#' are taken, so an entity must stand whole on one line; header
    // lines and continuation lines are passed over.
    if (!line.starts_with('#')) continue;

    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return Error::msg("잘못된 형상 레코드");
    auto number = parse_unsigned(line.substr(1, equals - 1));
    if (!number) return std::move(number).error();
    auto renumbered = shifted(*number, base);
    if (!renumbered) return std::move(renumbered).error();
    const std::uint64_t entity = *renumbered;
    // The maximum is kept because the body's numbers need not ascend. It is raised before styles
    // are skipped, so the number of a dropped entity stays unused.
    last_ = std::max(last_, entity);
    const std::string_view entity_text = line.substr(equals + 1);
    if (colours && is_style_entity(entity_text)) continue;

    // Reached only without display colours, as the test above has already dropped the body's own
    // styled items otherwise.
    if (entity_text.starts_with("STYLED_ITEM(")) styled_items.push_back("#" + std::to_string(entity));
    if (entity_text.starts_with("UNCERTAINTY_MEASURE_WITH_UNIT(")) uncertainty = entity;
    if (auto found = representation_line(entity_text)) {
      auto items = parse_step_refs(found->items, base);
      if (!items) return std::move(items).error();
      if (representation) return Error::msg("모호한 본체 표현");
      // The context is 0 only until it is chosen after the loop, when it is known whether the body
      // has an uncertainty of its own.
      representation = RepresentationSpec{std::string(found->kind), std::move(*items), 0};
      continue;  // the file's own representation takes its place
    }
    text_ += '#';
    append_number(text_, entity);
    text_ += '=';
    TESSORA_TRY(append_renumbered(text_, entity_text, base));
    text_ += '\n';
  }
  if (!representation) return Error::msg("정밀 형상 표현이 없습니다.");

  // The units #5, #6 and #7 are numbers in the file under construction and are not raised by base,
  // so they must stay the file's units. A body that states no uncertainty shares the file's
  // context_.
  representation->context =
      uncertainty ? emit("(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#" +
                         std::to_string(*uncertainty) +
                         "))GLOBAL_UNIT_ASSIGNED_CONTEXT((#5,#6,#7))REPRESENTATION_CONTEXT('','3D'))")
                  : context_;
  if (colours) {
    // The items already had base added by parse_step_refs, so they are used as they are, unlike
    // the face entities below.
    for (const std::uint64_t item : representation->items) styled_items.push_back(face_style(item, colours->color));
    auto linked = saved_display::link_face_colors(colours->bodies, body.faces);
    if (!linked) return Error::msg(quoted_file_text(name) + " · " + linked.error().message());
    if (const saved_display::FaceColorMap* faces = *linked) {
      for (const saved_display::PreciseFace& face : body.faces) {
        const auto colour = faces->find(face.face_id);
        // Faces that have no colour of their own, or the same one as the body, are covered by the
        // style on the whole item and get none here.
        if (colour == faces->end() || colour->second == colours->color) continue;
        // The face's entity number is still the one in the body's own text, so base is added here.
        styled_items.push_back(face_style(base + face.entity, colour->second));
      }
    }
  }
  if (!styled_items.empty()) {
    emit("MECHANICAL_DESIGN_GEOMETRIC_PRESENTATION_REPRESENTATION('',(" + join(styled_items) + "),#" +
         std::to_string(representation->context) + ")");
  }
  return product(name, representation);
}

}  // namespace tessora::solidworks
