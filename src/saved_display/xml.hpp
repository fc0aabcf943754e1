// The XML that SolidWorks stores beside its binary streams (the component tree of an assembly,
// the configurations of a part), read into a small element tree. Elements are known by their
// local name, whatever their namespace; attributes without a namespace are kept by name, with
// entity references resolved. A document type declaration is refused before anything of it is
// read, so no entity can be declared and none can expand.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessora::saved_display {

struct XmlElement {
  std::string name;  // local name
  std::vector<std::pair<std::string, std::string>> attributes;  // in document order
  std::vector<std::size_t> children;  // indices of the child elements, in document order

  // The value of the attribute of that name, if present.
  const std::string* attribute(std::string_view name) const;
};

// Every element in document order; elements[0] is the root.
struct XmlDocument {
  std::vector<XmlElement> elements;
};

// Parses UTF-8 text (any encoding named in its declaration is ignored). None when the text is
// not well-formed or holds a document type declaration.
std::optional<XmlDocument> parse_xml(std::string_view text);

}  // namespace tessora::saved_display
