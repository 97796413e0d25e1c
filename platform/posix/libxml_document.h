#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <libxml/tree.h>

#include "settings/xml_document.h"

namespace quelvar {

// The XML seam over libxml2, strict: nothing outside the given bytes is fetched, loaded or expanded.
// libxml2 parses and checks the whole text; its events are kept in a compact read-only tree of our own
// (one array of nodes, one of attributes, one buffer of text) rather than libxml2's tree of separately
// allocated nodes, which costs several times the parse itself on large files.
class LibxmlDocument final : public XmlDocument {
 public:
  LibxmlDocument();

  void parse(std::string_view bytes, const std::string& name) override;
  // Attribute values that stand in the kept bytes as they are are read from there, not copied.
  const FileText& parse_kept(FileText text, const std::string& name) override;
  void forget() override;
  Node find_element(std::string_view tag) const override;
  bool entity_brings_element_before(std::string_view tag, Node element) const override;
  Node root() const override;
  Node first_child(Node node) const override;
  Node next_sibling(Node node) const override;
  Kind kind(Node node) const override;
  std::string name(Node node) const override;
  std::string text(Node node) const override;
  long line(Node node) const override;
  std::optional<std::string> attribute(Node element, std::string_view name) const override;
  std::vector<std::pair<std::string, std::string>> attributes(Node element) const override;
  std::size_t element_number(Node element) const override;
  std::optional<std::size_t> start_tag_end(Node element) const override;

  // What a node is in libxml2's terms; the seam's Kind folds several of these into Other.
  enum class Type : std::uint8_t { Element, Text, Cdata, Comment, Pi, EntityRef, Dtd };
  static constexpr std::uint32_t kNone = UINT32_MAX;
  // 56 bytes: a 100 MB file holds millions of these, and every page of them is faulted in once.
  // Offsets and counts fit 32 bits because the parsed text is below 2 GiB.
  struct Item {
    Type type;
    bool whitespace = false;  // text of spaces, tabs, CR and LF only
    std::uint32_t line = 0;
    std::uint32_t next = kNone;
    std::uint32_t first_child = kNone;
    std::uint32_t attribute_begin = 0;  // attributes, then namespace declarations (xmlns)
    std::uint32_t attribute_count = 0;
    const xmlChar* local = nullptr;  // names live in the document's dictionary
    const xmlChar* prefix = nullptr;
    std::uint32_t text_begin = 0;
    std::uint32_t text_size = 0;
    std::uint32_t number = 0;          // elements: position among the elements, in document order
    std::uint32_t tag_end = kNone;     // elements: offset just past the start tag, when known
  };
  struct Attribute {
    const xmlChar* local;
    const xmlChar* prefix;
    std::uint32_t value_begin;
    std::uint32_t value_size;
    bool references;   // the value holds references, kept as the parser passed them
    bool declaration;  // xmlns or xmlns:prefix
    bool in_source = false;  // value_begin is an offset in the kept bytes, not in the text buffer
  };

 private:
  struct FreeDoc {
    void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
  };
  friend struct TreeBuilder;
  std::string value_of(const Attribute& a) const;
  std::string_view raw_value(const Attribute& a) const;
  void clear();
  void parse_into(std::string_view bytes, const std::string& name, bool view_source);

  std::unique_ptr<xmlDoc, FreeDoc> doc_;  // keeps the dictionary of names and the DTD's entities
  std::vector<Item> items_;
  std::vector<Attribute> attributes_;
  std::string text_;
  FileText source_;  // the kept bytes (parse_kept)
  std::uint32_t first_top_ = kNone;
  bool offsets_ = false;  // tag_end holds byte offsets into the parsed text
};

}  // namespace quelvar
