#include "platform/win32/msxml_document.h"

#include <windows.h>
#include <oleauto.h>

#include <cstring>

#include "base/error.h"
#include "platform/win32/entity_declarations.h"
#include "platform/win32/wide.h"
#include "settings/tag_scanner.h"
#include "base/utf.h"
#include "settings/text_encoding.h"

namespace quelvar::win32 {
namespace {

constexpr long kMaxElementDepth = 256;  // the same bound the Linux parser keeps
constexpr std::size_t kMaxExpandedKilobytes = 10 * 1024;  // and the same 10 MB for entity expansion

// MinGW's import libraries do not carry this interface's identifier.
constexpr IID kIidXmlDomDocument2 = {0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

[[noreturn]] void dom_failure(const std::string& what, HRESULT hr) {
  fail(what + ": " + describe_hresult(hr));
}

void check(HRESULT hr, const std::string& what) {
  if (FAILED(hr)) dom_failure(what, hr);
}

std::string utf8_of(BSTR text) { return to_utf8(std::wstring_view(text ? text : L"", SysStringLen(text))); }

std::string node_name(IXMLDOMNode* node, const std::string& doc_name) {
  Bstr name;
  check(node->get_nodeName(name.put()), doc_name + ": reading a node name");
  return utf8_of(name.get());
}

std::string node_value(IXMLDOMNode* node, const std::string& doc_name) {
  Variant value;
  check(node->get_nodeValue(value.put()), doc_name + ": reading a node's text");
  if (V_VT(&value.get()) != VT_BSTR) return {};
  return utf8_of(V_BSTR(&value.get()));
}

bool is_whitespace(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

void set_property(IXMLDOMDocument2* dom, const wchar_t* property, long value) {
  Variant v;
  VARIANT* number = v.put();
  V_VT(number) = VT_I4;
  V_I4(number) = value;
  Bstr name(SysAllocString(property));
  // Older DOM versions do not know every property; a refusal leaves their own defaults.
  dom->setProperty(name.get(), v.get());
}

// The text in a form the scans beside the DOM can read: UTF-16 decoded to UTF-8 (into `decoded`),
// every other encoding as it is, ASCII-compatible. nullopt when the encoding is none of these.
std::optional<std::string_view> own_text(std::string_view bytes, const std::string& name, std::string& decoded) {
  try {
    const TextEncoding encoding = detect_encoding(bytes, name);
    if (encoding.form != TextForm::Utf16Le && encoding.form != TextForm::Utf16Be) return bytes;
    decoded = utf16_bytes_to_utf8(bytes.substr(encoding.bom ? 2 : 0),
                                  encoding.form == TextForm::Utf16Be ? ByteOrder::Big : ByteOrder::Little, name);
    return std::string_view(decoded);
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace

MsxmlDocument::MsxmlDocument() {
  CLSID clsid;
  check(CLSIDFromProgID(L"Msxml2.DOMDocument", &clsid), "cannot find the XML document object Msxml2.DOMDocument");
  check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, kIidXmlDomDocument2, dom_.put_void()),
        "cannot create the XML document object Msxml2.DOMDocument");
  check(dom_->put_async(VARIANT_FALSE), "cannot set up the XML document object");
  check(dom_->put_validateOnParse(VARIANT_FALSE), "cannot set up the XML document object");
  check(dom_->put_resolveExternals(VARIANT_FALSE), "cannot set up the XML document object");
  // Whitespace-only text is the walk's business, not the parser's.
  check(dom_->put_preserveWhiteSpace(VARIANT_TRUE), "cannot set up the XML document object");
  set_property(dom_.get(), L"MaxElementDepth", kMaxElementDepth);
}

void MsxmlDocument::parse(std::string_view bytes, const std::string& name) {
  items_.clear();
  elements_.clear();
  entity_elements_.clear();
  undisclosed_.clear();
  root_ = nullptr;
  if (bytes.size() > 0x7FFFFFFFu) fail(name + ": the file is too large to read (over 2 GiB)");

  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (!array) fail(name + ": out of memory");
  Variant source;
  VARIANT* bytes_variant = source.put();
  V_VT(bytes_variant) = VT_ARRAY | VT_UI1;
  V_ARRAY(bytes_variant) = array;  // owned by `source` from here on
  void* data = nullptr;
  check(SafeArrayAccessData(array, &data), name + ": out of memory");
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  SafeArrayUnaccessData(array);

  // The text may not grow (through entity references) by more than a bound past its own size;
  // in kilobytes, as the DOM counts it.
  set_property(dom_.get(), L"MaxXMLSize", static_cast<long>(bytes.size() / 1024 + kMaxExpandedKilobytes));

  VARIANT_BOOL loaded = VARIANT_FALSE;
  const HRESULT hr = dom_->load(source.get(), &loaded);
  if (FAILED(hr) && hr != E_FAIL) dom_failure(name + ": the XML document object refused the text", hr);
  if (hr != S_OK || loaded != VARIANT_TRUE) {
    ComPtr<IXMLDOMParseError> error;
    long line = 0;
    long column = 0;
    Bstr reason;
    if (SUCCEEDED(dom_->get_parseError(error.put())) && error) {
      error->get_line(&line);
      error->get_linepos(&column);
      error->get_reason(reason.put());
    }
    std::string text = utf8_of(reason.get());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (line <= 0) {
      // Some DOM versions (Wine's msxml3) give no position, and for a reason only the word "error",
      // which says nothing the message does not.
      const bool has_reason = !text.empty() && lstrcmpiA(text.c_str(), "error") != 0;
      fail(ErrorKind::NotWellFormed, name + ": not well-formed XML; the XML parser gives no line or column" +
           (has_reason ? " (" + text + ")" : ""));
    }
    fail(ErrorKind::NotWellFormed, name + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
                                    (text.empty() ? "not well-formed XML" : text));
  }
  copy_tree(name);
  std::string decoded;
  const std::optional<std::string_view> text = own_text(bytes, name, decoded);
  note_undisclosed_entities(text);
  number_lines(text, name);
}

void MsxmlDocument::copy_tree(const std::string& name) {
  // Iterative pre-order walk: each frame is a sibling list being copied, with the link that the
  // next copied sibling goes into. Depth costs no native stack.
  struct Frame {
    ComPtr<IXMLDOMNode> next;
    const Item** link;
    // The document's own children are read from its list by index: some DOMs (Wine's msxml3) give
    // the document type no next sibling, which would hide the root element behind it.
    ComPtr<IXMLDOMNodeList> list;
    long index = 0;
  };
  std::vector<Frame> frames;
  {
    ComPtr<IXMLDOMNodeList> top_level;
    check(dom_->get_childNodes(top_level.put()), name + ": reading the document");
    ComPtr<IXMLDOMNode> first;
    check(top_level->get_item(0, first.put()), name + ": reading the document");
    frames.push_back({std::move(first), &root_, std::move(top_level)});
  }
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (!top.next) {
      frames.pop_back();
      continue;
    }
    const ComPtr<IXMLDOMNode> node = std::move(top.next);
    if (top.list) {
      check(top.list->get_item(++top.index, top.next.put()), name + ": reading the document");
    } else {
      check(node->get_nextSibling(top.next.put()), name + ": reading the document");
    }

    DOMNodeType type = NODE_INVALID;
    check(node->get_nodeType(&type), name + ": reading the document");
    if (type == NODE_PROCESSING_INSTRUCTION && frames.size() == 1 && node_name(node.get(), name) == "xml") {
      continue;  // the XML declaration is not part of the document's content
    }
    Item& item = items_.emplace_back();
    *top.link = &item;
    top.link = &item.next_sibling;
    item.name = node_name(node.get(), name);
    switch (type) {
      case NODE_ELEMENT: {
        item.kind = Kind::Element;
        item.element = true;
        item.element_number = elements_.size();
        elements_.push_back(&item);
        ComPtr<IXMLDOMNamedNodeMap> map;
        check(node->get_attributes(map.put()), name + ": reading attributes");
        long count = 0;
        if (map) check(map->get_length(&count), name + ": reading attributes");
        for (long i = 0; i < count; ++i) {
          ComPtr<IXMLDOMNode> attribute;
          check(map->get_item(i, attribute.put()), name + ": reading attributes");
          if (!attribute) continue;
          item.attributes.emplace_back(node_name(attribute.get(), name), node_value(attribute.get(), name));
        }
        ComPtr<IXMLDOMNode> child;
        check(node->get_firstChild(child.put()), name + ": reading the document");
        frames.push_back({std::move(child), &item.first_child, {}});  // `top` is not used after this
        break;
      }
      case NODE_COMMENT:
        item.kind = Kind::Comment;
        item.text = node_value(node.get(), name);
        break;
      case NODE_TEXT:
        item.text = node_value(node.get(), name);
        item.kind = is_whitespace(item.text) ? Kind::WhitespaceText : Kind::Other;
        break;
      case NODE_CDATA_SECTION:
      case NODE_PROCESSING_INSTRUCTION:
        item.text = node_value(node.get(), name);
        break;
      case NODE_ENTITY_REFERENCE:
        // Opaque: its content is not the text's own. What elements it brings is remembered, so a
        // section that first appears inside one is not mistaken for a later one of the text.
        note_entity_elements(node, name);
        break;
      default:
        // The document type: opaque.
        break;
    }
  }
}

// The DOM keeps no positions; the n-th element is the n-th start tag of the text, so the tag scanner
// gives each element its line, and every other node takes the line of the last element before it.
void MsxmlDocument::number_lines(std::optional<std::string_view> text, const std::string& name) {
  if (text) {
    try {
      TagScanner scanner(*text, "key", name);
      StartTag tag;
      long line = 1;
      std::size_t counted_to = 0;
      for (Item* element : elements_) {
        if (!scanner.next(tag)) break;
        for (; counted_to < tag.begin; ++counted_to) {
          if ((*text)[counted_to] == '\n') ++line;
        }
        element->line = line;
      }
    } catch (const Error&) {
      // Lines only make messages better; a text the scanner cannot follow fails later, on save.
    }
  }
  long last = 1;
  for (Item& item : items_) {  // items_ is in document order
    if (item.element && item.line) {
      last = item.line;
    } else {
      item.line = last;
    }
  }
}

void MsxmlDocument::note_entity_elements(const ComPtr<IXMLDOMNode>& reference, const std::string& name) {
  struct Pending {
    ComPtr<IXMLDOMNode> node;
    bool siblings;  // its next siblings are in the entity too (not so for the reference itself)
  };
  std::vector<Pending> pending;
  pending.push_back({reference.copy(), false});
  while (!pending.empty()) {
    Pending top = std::move(pending.back());
    pending.pop_back();
    IXMLDOMNode* node = top.node.get();
    if (top.siblings) {
      ComPtr<IXMLDOMNode> next;
      check(node->get_nextSibling(next.put()), name + ": reading the document");
      if (next) pending.push_back({std::move(next), true});
    }
    DOMNodeType type = NODE_INVALID;
    check(node->get_nodeType(&type), name + ": reading the document");
    if (type != NODE_ELEMENT && type != NODE_ENTITY_REFERENCE) continue;
    if (type == NODE_ELEMENT) entity_elements_.push_back({elements_.size(), node_name(node, name)});
    ComPtr<IXMLDOMNode> child;
    check(node->get_firstChild(child.put()), name + ": reading the document");
    if (child) {
      pending.push_back({std::move(child), true});
    } else if (type == NODE_ENTITY_REFERENCE) {
      // Nothing given: an entity whose text is empty, or a DOM that keeps the content to itself.
      undisclosed_.push_back({elements_.size(), node_name(node, name)});
    }
  }
}

void MsxmlDocument::note_undisclosed_entities(std::optional<std::string_view> text) {
  if (undisclosed_.empty()) return;
  std::optional<EntityDeclarations> declarations;
  if (text) declarations.emplace(*text);
  for (const EntityElement& reference : undisclosed_) {
    const auto names = declarations ? declarations->elements_of(reference.name) : std::nullopt;
    if (!names) {
      entity_elements_.push_back({reference.elements_before, {}, true});
      continue;
    }
    for (const std::string& element : *names) entity_elements_.push_back({reference.elements_before, element});
  }
}

bool MsxmlDocument::entity_brings_element_before(std::string_view tag, Node element) const {
  const std::size_t limit = element ? static_cast<const Item*>(element)->element_number : elements_.size();
  for (const EntityElement& e : entity_elements_) {
    if (e.elements_before <= limit && (e.any_name || e.name == tag)) return true;
  }
  return false;
}

XmlDocument::Node MsxmlDocument::find_element(std::string_view tag) const {
  for (const Item* element : elements_) {
    if (element->name == tag) return element;
  }
  return nullptr;
}

XmlDocument::Node MsxmlDocument::root() const { return root_; }

XmlDocument::Node MsxmlDocument::first_child(Node node) const { return static_cast<const Item*>(node)->first_child; }

XmlDocument::Node MsxmlDocument::next_sibling(Node node) const {
  return static_cast<const Item*>(node)->next_sibling;
}

XmlDocument::Kind MsxmlDocument::kind(Node node) const { return static_cast<const Item*>(node)->kind; }

std::string MsxmlDocument::name(Node node) const { return static_cast<const Item*>(node)->name; }

std::string MsxmlDocument::text(Node node) const { return static_cast<const Item*>(node)->text; }

long MsxmlDocument::line(Node node) const { return static_cast<const Item*>(node)->line; }

std::optional<std::string> MsxmlDocument::attribute(Node element, std::string_view name) const {
  // A prefixed attribute's name carries its prefix, and namespace declarations are named xmlns or
  // xmlns:p, so an exact match is an attribute of no namespace.
  for (const auto& [attribute_name, value] : static_cast<const Item*>(element)->attributes) {
    if (attribute_name == name) return value;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> MsxmlDocument::attributes(Node element) const {
  return static_cast<const Item*>(element)->attributes;
}

std::size_t MsxmlDocument::element_number(Node element) const {
  return static_cast<const Item*>(element)->element_number;
}

}  // namespace quelvar::win32
