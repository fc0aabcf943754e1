/*
 * Feeds text to Expat in pieces and gathers the elements into one flat vector, linked by child
 * indices. The handlers share one Builder through Expat's user data: a start tag appends an
 * element and pushes its index, an end tag pops it, so the back of the stack is the parent of
 * whatever starts next. A document type declaration stops the parser, and parse_xml then returns
 * none.
 */
#include "saved_display/xml.hpp"

#include <expat.h>

#include <algorithm>
#include <memory>

namespace tessora::saved_display {
namespace {

// Expat joins a namespace and a local name with this character; no XML name contains it.
constexpr char kNamespaceSeparator = '\n';
// XML_Parse takes its length as an int; pieces of at most 1 MiB keep that cast in range however
// long the text is.
constexpr std::size_t kChunk = std::size_t{1} << 20;

std::string_view local_name(std::string_view name) {
  const auto separator = name.rfind(kNamespaceSeparator);
  return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

struct Builder {
  XML_Parser parser = nullptr;
  XmlDocument document;
  std::vector<std::size_t> open;  // the elements entered and not yet closed
  bool refused = false;
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& b = *static_cast<Builder*>(data);
  XmlElement element;
  element.name = local_name(name);
  for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
    const std::string_view attribute_name = a[0];
    // A namespaced attribute arrives as "namespace\nlocal": it is not one of ours.
    if (attribute_name.find(kNamespaceSeparator) != std::string_view::npos) continue;
    element.attributes.emplace_back(attribute_name, a[1]);
  }
  const std::size_t index = b.document.elements.size();
  // The parent is reached by index, not by a kept pointer, because the push_back below may move
  // every element.
  if (!b.open.empty()) b.document.elements[b.open.back()].children.push_back(index);
  b.document.elements.push_back(std::move(element));
  b.open.push_back(index);
}

// Expat reports a mismatched end tag as an error instead of calling this, so the stack is not
// empty here.
void XMLCALL on_end(void* data, const XML_Char*) { static_cast<Builder*>(data)->open.pop_back(); }

// Stops at the very start of a document type declaration, before any of its declarations.
void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto& b = *static_cast<Builder*>(data);
  b.refused = true;
  // XML_FALSE makes the stop final, not resumable, so the running XML_Parse returns an error.
  XML_StopParser(b.parser, XML_FALSE);
}

}  // namespace

const std::string* XmlElement::attribute(std::string_view wanted) const {
  const auto it = std::find_if(attributes.begin(), attributes.end(),
                               [&](const auto& a) { return a.first == wanted; });
  return it == attributes.end() ? nullptr : &it->second;
}

std::optional<XmlDocument> parse_xml(std::string_view text) {
  const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
      XML_ParserCreateNS("UTF-8", kNamespaceSeparator), &XML_ParserFree);
  if (!parser) return std::nullopt;
  Builder builder;
  builder.parser = parser.get();
  XML_SetUserData(parser.get(), &builder);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

  std::size_t at = 0;
  // The body runs once even for empty text: Expat needs a final call to reject a document without
  // a root.
  do {
    const std::size_t length = std::min(kChunk, text.size() - at);
    const bool last = at + length == text.size();
    if (XML_Parse(parser.get(), text.data() + at, static_cast<int>(length), last) != XML_STATUS_OK)
      return std::nullopt;
    at += length;
  } while (at < text.size());
  if (builder.refused || builder.document.elements.empty()) return std::nullopt;
  return std::move(builder.document);
}

}  // namespace tessora::saved_display
