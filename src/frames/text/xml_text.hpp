#pragma once

// XML as a delivery's manifest holds it: text escaped for an element, and a
// reader of a whole document into its elements (names without their
// namespace prefixes, attributes, character data), or nothing when the text
// is not well-formed XML of that kind. Nesting deeper than 64 levels is
// refused, so that no text can exhaust the stack; a document type declaration
// is refused too (it could define entities).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bitrell::frames {

struct XmlElement {
  std::string name; ///< its local name: "hash" of <ascmhl:hash>
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text; ///< its own character data, entities and CDATA resolved
  std::vector<XmlElement> children;

  /// The first child of that name, or nullptr.
  [[nodiscard]] const XmlElement* child(std::string_view name) const;
  /// The attribute's value, if it has that attribute.
  [[nodiscard]] std::optional<std::string> attribute(std::string_view name) const;
};

/// The document's root element.
std::optional<XmlElement> parse_xml(std::string_view text);

/// `text` as an element's character data: &, < and > as entities; nothing
/// where it holds a character XML 1.0 cannot hold.
std::optional<std::string> escape_xml(std::string_view text);

} // namespace bitrell::frames
