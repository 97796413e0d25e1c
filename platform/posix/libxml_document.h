#pragma once

#include <memory>

#include <libxml/tree.h>

#include "settings/xml_document.h"

namespace quelvar {

// The XML seam over libxml2, strict: nothing outside the given bytes is fetched, loaded or expanded.
class LibxmlDocument final : public XmlDocument {
 public:
  LibxmlDocument();

  void parse(std::string_view bytes, const std::string& name) override;
  Node find_element(std::string_view tag) const override;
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
  struct FreeDoc {
    void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
  };
  std::unique_ptr<xmlDoc, FreeDoc> doc_;
  mutable bool numbered_ = false;
};

}  // namespace quelvar
