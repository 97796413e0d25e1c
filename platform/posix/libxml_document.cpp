#include "platform/posix/libxml_document.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include "component/error.h"
#include "platform/posix/entity_budget.h"

namespace quelvar {
namespace {

// Only these options: no entity substitution, no DTD loading or defaulting, no XInclude, no
// size-limit lifting, no recovery.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_BIG_LINES;

xmlNode* node_of(XmlDocument::Node node) { return const_cast<xmlNode*>(static_cast<const xmlNode*>(node)); }

const char* chars(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

std::string owned(xmlChar* text) {
  if (!text) return {};
  std::string result(chars(text));
  xmlFree(text);
  return result;
}

bool is_whitespace(const xmlChar* text) {
  if (!text) return true;
  for (; *text; ++text) {
    if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n') return false;
  }
  return true;
}

std::string qualified_name(const xmlNode* node) {
  std::string name = node->name ? chars(node->name) : "";
  if (node->type == XML_ELEMENT_NODE && node->ns && node->ns->prefix) return chars(node->ns->prefix) + (":" + name);
  return name;
}

std::string attribute_value(const xmlAttr* attribute) {
  const xmlNode* child = attribute->children;
  if (child && !child->next && child->type == XML_TEXT_NODE) return child->content ? chars(child->content) : "";
  return owned(xmlNodeGetContent(reinterpret_cast<const xmlNode*>(attribute)));
}

// Next element in document order, not entering entity content, the DTD or non-element nodes.
xmlNode* next_in_order(xmlNode* node) {
  if (node->type == XML_ELEMENT_NODE && node->children) return node->children;
  while (node && !node->next) {
    node = node->parent;
    if (node && node->type != XML_ELEMENT_NODE) return nullptr;
  }
  return node ? node->next : nullptr;
}

// Collects the first error the parser reports, instead of letting libxml2 print it.
struct ErrorCapture {
  std::string message;
  static void on_error(void* self, xmlError* error) {
    auto* capture = static_cast<ErrorCapture*>(self);
    if (!capture->message.empty() || !error || error->level < XML_ERR_ERROR) return;
    std::string text = error->message ? error->message : "not well-formed";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    capture->message = std::to_string(error->line) + ":" + std::to_string(error->int2) + ": " + text;
  }
};

struct FreeContext {
  void operator()(xmlParserCtxt* ctxt) const noexcept { xmlFreeParserCtxt(ctxt); }
};

}  // namespace

LibxmlDocument::LibxmlDocument() { xmlInitParser(); }

void LibxmlDocument::parse(std::string_view bytes, const std::string& name) {
  doc_.reset();
  numbered_ = false;
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    fail(Error::Kind::Platform, name + ": the file is too large to read (over 2 GiB)");
  }
  std::unique_ptr<xmlParserCtxt, FreeContext> ctxt(xmlNewParserCtxt());
  if (!ctxt) fail(Error::Kind::Platform, name + ": out of memory");
  EntityBudget budget(ctxt.get());
  ErrorCapture capture;
  xmlSetStructuredErrorFunc(&capture, &ErrorCapture::on_error);
  xmlDoc* doc = xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), name.c_str(), nullptr,
                                  kParseOptions);
  xmlSetStructuredErrorFunc(nullptr, nullptr);
  if (budget.exceeded()) capture.message = " entity references would expand to more than 10 MB of text";
  const bool well_formed = ctxt->wellFormed != 0 && !budget.exceeded();
  doc_.reset(doc);
  if (!doc || !well_formed) {
    doc_.reset();
    fail(Error::Kind::Platform,
         name + ":" + (capture.message.empty() ? std::string(" not well-formed XML") : capture.message));
  }
}

XmlDocument::Node LibxmlDocument::find_element(std::string_view tag) const {
  if (!doc_) return nullptr;
  for (xmlNode* node = xmlDocGetRootElement(doc_.get()); node; node = next_in_order(node)) {
    if (node->type == XML_ELEMENT_NODE && qualified_name(node) == tag) return node;
  }
  return nullptr;
}

XmlDocument::Node LibxmlDocument::root() const { return doc_ ? doc_->children : nullptr; }

XmlDocument::Node LibxmlDocument::first_child(Node node) const {
  const xmlNode* n = node_of(node);
  // Entity references share their content with the declaration: not part of this element's children.
  return n->type == XML_ELEMENT_NODE ? n->children : nullptr;
}

XmlDocument::Node LibxmlDocument::next_sibling(Node node) const { return node_of(node)->next; }

XmlDocument::Kind LibxmlDocument::kind(Node node) const {
  const xmlNode* n = node_of(node);
  switch (n->type) {
    case XML_ELEMENT_NODE:
      return Kind::Element;
    case XML_COMMENT_NODE:
      return Kind::Comment;
    case XML_TEXT_NODE:
      return is_whitespace(n->content) ? Kind::WhitespaceText : Kind::Other;
    default:
      return Kind::Other;
  }
}

std::string LibxmlDocument::name(Node node) const { return qualified_name(node_of(node)); }

std::string LibxmlDocument::text(Node node) const {
  const xmlNode* n = node_of(node);
  if (n->type == XML_DTD_NODE || n->type == XML_ENTITY_REF_NODE) return {};
  return n->content ? chars(n->content) : "";
}

long LibxmlDocument::line(Node node) const { return xmlGetLineNo(node_of(node)); }

std::optional<std::string> LibxmlDocument::attribute(Node element, std::string_view name) const {
  const xmlNode* n = node_of(element);
  if (n->type != XML_ELEMENT_NODE) return std::nullopt;
  for (const xmlAttr* a = n->properties; a; a = a->next) {
    if (!a->ns && a->name && name == chars(a->name)) return attribute_value(a);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> LibxmlDocument::attributes(Node element) const {
  std::vector<std::pair<std::string, std::string>> result;
  const xmlNode* n = node_of(element);
  for (const xmlAttr* a = n->properties; a; a = a->next) {
    std::string attribute_name = a->name ? chars(a->name) : "";
    if (a->ns && a->ns->prefix) attribute_name = chars(a->ns->prefix) + (":" + attribute_name);
    result.emplace_back(std::move(attribute_name), attribute_value(a));
  }
  for (const xmlNs* ns = n->nsDef; ns; ns = ns->next) {
    result.emplace_back(ns->prefix ? "xmlns:" + std::string(chars(ns->prefix)) : "xmlns",
                        ns->href ? chars(ns->href) : "");
  }
  return result;
}

std::size_t LibxmlDocument::element_number(Node element) const {
  if (!numbered_ && doc_) {
    // One pass numbers every element; the number lives in the node's spare pointer.
    std::uintptr_t number = 0;
    for (xmlNode* node = xmlDocGetRootElement(doc_.get()); node; node = next_in_order(node)) {
      if (node->type == XML_ELEMENT_NODE) node->_private = reinterpret_cast<void*>(number++);
    }
    numbered_ = true;
  }
  return reinterpret_cast<std::uintptr_t>(node_of(element)->_private);
}

}  // namespace quelvar
