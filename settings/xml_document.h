#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/file_text.h"

namespace quelvar {

// The XML seam: a strictly parsed, read-only document. Nodes are opaque handles valid until the
// next parse. Text is UTF-8 whatever the file's encoding.
class XmlDocument {
 public:
  using Node = const void*;
  enum class Kind { Element, Comment, WhitespaceText, Other };

  virtual ~XmlDocument() = default;

  // Replaces the content by `bytes`, parsed without fetching or expanding anything outside them.
  // Throws Error (Platform) with the parser's description, prefixed by `name`, when the bytes are not
  // well-formed XML.
  virtual void parse(std::string_view bytes, const std::string& name) = 0;
  // parse() of a file's bytes that the document then keeps, until the next parse or forget(), and
  // returns where they are kept: a document may then view in them what it would otherwise copy (a large
  // file's values).
  virtual const FileText& parse_kept(FileText text, const std::string& name) {
    kept_ = std::move(text);
    parse(kept_.bytes(), name);
    return kept_;
  }
  // Lets the kept bytes go, and with them whatever of the last parse may view them: no node of it is
  // asked about again.
  virtual void forget() { kept_ = FileText(); }

  // First element of the text itself, in document order, whose qualified tag name is exactly `tag`, or
  // nullptr. Elements that an entity reference brings are not the text's and are not found.
  virtual Node find_element(std::string_view tag) const = 0;
  // True when an entity reference that stands before `element` in document order (anywhere, when
  // `element` is nullptr) brings an element named `tag`: the first such element is then not one
  // find_element can give.
  virtual bool entity_brings_element_before(std::string_view tag, Node element) const = 0;
  virtual Node root() const = 0;
  virtual Node first_child(Node node) const = 0;
  virtual Node next_sibling(Node node) const = 0;
  virtual Kind kind(Node node) const = 0;
  virtual std::string name(Node node) const = 0;
  virtual std::string text(Node node) const = 0;  // content of a non-element node
  virtual long line(Node node) const = 0;
  // Attribute of exactly this name and no namespace, as the parser reports its value.
  virtual std::optional<std::string> attribute(Node element, std::string_view name) const = 0;
  virtual std::vector<std::pair<std::string, std::string>> attributes(Node element) const = 0;
  // Position of an element among the document's elements in document order, counting from 0 and
  // leaving out anything that comes from an entity: the n-th element is the n-th start tag in the text.
  virtual std::size_t element_number(Node element) const = 0;
  // Offset in the parsed bytes just past the element's start tag (its '>' or '/>'), when the parser
  // read those bytes unconverted and the document has no DOCTYPE, so that a start tag reads the same
  // wherever it stands; nullopt otherwise. Lets the check after patching re-read only the edited tags.
  virtual std::optional<std::size_t> start_tag_end(Node) const { return std::nullopt; }

 private:
  FileText kept_;
};

}  // namespace quelvar
