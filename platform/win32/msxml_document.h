#pragma once

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <msxml2.h>

#include "platform/win32/handles.h"
#include "settings/xml_document.h"

namespace quelvar::win32 {

// The XML seam over the system's DOMDocument ("Msxml2.DOMDocument"), created once per instance and
// reused for every parse. Nothing outside the given bytes is fetched: external resolution and
// validation are off. After a parse the tree is copied out of the DOM in one pass, so the walk and
// the read-back check cost no further COM calls and nodes stay valid until the next parse.
class MsxmlDocument final : public XmlDocument {
 public:
  MsxmlDocument();  // throws Error when the DOM object cannot be created or set up

  void parse(std::string_view bytes, const std::string& name) override;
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

 private:
  struct Item {
    Kind kind = Kind::Other;
    bool element = false;
    std::string name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::size_t element_number = 0;
    long line = 0;
    const Item* first_child = nullptr;
    const Item* next_sibling = nullptr;
  };

  void copy_tree(const std::string& name);
  void note_entity_elements(const ComPtr<IXMLDOMNode>& reference, const std::string& name);
  void note_undisclosed_entities(std::optional<std::string_view> text);
  void number_lines(std::optional<std::string_view> text, const std::string& name);

  ComPtr<IXMLDOMDocument2> dom_;
  std::deque<Item> items_;
  std::vector<Item*> elements_;  // in document order: elements_[n]->element_number == n
  struct EntityElement {
    std::size_t elements_before;  // of the text's own elements
    std::string name;
    bool any_name = false;  // what the reference brings is unknown: it may be any element
  };
  std::vector<EntityElement> entity_elements_;  // elements that entity references bring, in order
  // References whose content the DOM does not give (Wine's keeps it out of reach): read from the
  // text's declarations once the tree is copied. `name` is the entity's.
  std::vector<EntityElement> undisclosed_;
  const Item* root_ = nullptr;
};

}  // namespace quelvar::win32
