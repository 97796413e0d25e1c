#include "platform/posix/libxml_document.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <new>

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include "base/error.h"
#include "platform/posix/entity_budget.h"

namespace quelvar {
namespace {

// Only these options: no entity substitution, no DTD loading or defaulting, no XInclude, no
// size-limit lifting, no recovery.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_BIG_LINES;

using Item = LibxmlDocument::Item;
using Type = LibxmlDocument::Type;

const Item& item_of(XmlDocument::Node node) { return *static_cast<const Item*>(node); }

const char* chars(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

bool all_whitespace(const xmlChar* text, int size) {
  for (int i = 0; i < size; ++i) {
    const xmlChar c = text[i];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

std::string qualified(const xmlChar* prefix, const xmlChar* local) {
  std::string name = local ? chars(local) : "";
  if (prefix) return chars(prefix) + (":" + name);
  return name;
}

bool same_qualified(const xmlChar* prefix, const xmlChar* local, std::string_view tag) {
  const std::string_view l = local ? chars(local) : "";
  if (!prefix) return tag == l;
  const std::string_view p = chars(prefix);
  return tag.size() == p.size() + 1 + l.size() && tag.substr(0, p.size()) == p && tag[p.size()] == ':' &&
         tag.substr(p.size() + 1) == l;
}

// libxml2's limits, said plainly: its own text names an option of the library, or nothing at all,
// rather than the limit.
struct LimitText {
  const char* holds;
  const char* says;
};
constexpr LimitText kLimits[] = {
    {"Excessive depth in document", "elements nest more than 256 levels deep, the parser's limit"},
    {"Huge input lookup", "a piece of markup (a tag, a value, a comment) is longer than 10,000,000 bytes, the parser's limit"},
    {"AttValue length too long", "an attribute value is longer than 10,000,000 bytes, the parser's limit"},
    {"Comment too big", "a comment is longer than 10,000,000 bytes, the parser's limit"},
    {"CData section too big", "a CDATA section is longer than 10,000,000 bytes, the parser's limit"},
    {"too big found", "a processing instruction is longer than 10,000,000 bytes, the parser's limit"},
    {"entity value too long", "an entity's value is longer than 10,000,000 bytes, the parser's limit"},
    {"Name too long", "a name is longer than 50,000 bytes, the parser's limit"},
};

std::string described(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (const LimitText& limit : kLimits) {
    if (text.find(limit.holds) != std::string::npos) return limit.says;
  }
  return text;
}

// Collects the first error the parser reports, instead of letting libxml2 print it. Namespace
// errors count: a prefix that is not declared, an empty or reserved namespace declaration.
struct ErrorCapture {
  std::string message;
  bool failed = false;  // the message could not be kept (no memory)
  static void on_error(void* self, xmlError* error) noexcept {
    auto* capture = static_cast<ErrorCapture*>(self);
    if (!capture->message.empty() || !error || error->level < XML_ERR_ERROR) return;
    try {
      capture->message = std::to_string(error->line) + ":" + std::to_string(error->int2) + ": " +
                         described(error->message ? error->message : "not well-formed");
    } catch (...) {
      capture->failed = true;
    }
  }
};

// Points libxml2's structured errors of this thread at one parse, and back at whatever they
// pointed at before on every way out.
class ErrorScope {
 public:
  ErrorScope(void* context, xmlStructuredErrorFunc handler)
      : context_(xmlStructuredErrorContext), handler_(xmlStructuredError) {
    xmlSetStructuredErrorFunc(context, handler);
  }
  ~ErrorScope() { xmlSetStructuredErrorFunc(context_, handler_); }
  ErrorScope(const ErrorScope&) = delete;
  ErrorScope& operator=(const ErrorScope&) = delete;

 private:
  void* context_;
  xmlStructuredErrorFunc handler_;
};

struct FreeContext {
  void operator()(xmlParserCtxt* ctxt) const noexcept { xmlFreeParserCtxt(ctxt); }
};

struct FreeNodes {
  void operator()(xmlNode* list) const noexcept { xmlFreeNodeList(list); }
};

// Every element, comment, PI and CDATA section starts with '<' and at most one text node follows
// each; every attribute and namespace declaration of the text has its '='. Entity references add
// nodes beyond this only rarely, and the arrays simply grow then.
struct Bounds {
  std::size_t items;
  std::size_t attributes;
};

struct Counts {
  std::size_t lt = 0;
  std::size_t eq = 0;
};

void count_into(Counts& counts, std::string_view bytes) {
  std::size_t& lt = counts.lt;
  std::size_t& eq = counts.eq;
  std::size_t i = 0;
  const std::size_t n = bytes.size();
#if defined(__GNUC__)
  // Sixteen bytes at a time, whatever the optimisation level: a plain loop runs at a tenth of the
  // speed without -O3, which on 100 MB is longer than the save's other overhead.
  using Lanes = unsigned char __attribute__((vector_size(16)));
  constexpr std::size_t kWidth = sizeof(Lanes);
  while (n - i >= kWidth) {
    Lanes lts{};
    Lanes eqs{};
    for (int k = 0; k < 255 && n - i >= kWidth; ++k, i += kWidth) {  // byte lanes hold up to 255
      Lanes v;
      std::memcpy(&v, bytes.data() + i, kWidth);
      lts -= reinterpret_cast<Lanes>(v == '<');
      eqs -= reinterpret_cast<Lanes>(v == '=');
    }
    for (std::size_t k = 0; k < kWidth; ++k) {
      lt += lts[k];
      eq += eqs[k];
    }
  }
#endif
  for (; i < n; ++i) {
    lt += bytes[i] == '<';
    eq += bytes[i] == '=';
  }
}

// Counted a MB at a time, and kept bytes told what was counted.
Bounds bounds_of(std::string_view bytes, const FileText* kept) {
  constexpr std::size_t kStep = 1u << 20;
  Counts counts;
  for (std::size_t at = 0; at < bytes.size(); at += kStep) {
    count_into(counts, bytes.substr(at, kStep));
    if (kept) kept->passed(at + kStep);
  }
  if (kept) kept->passed_all();
  return {2 * counts.lt + 2, counts.eq};
}

// The bytes handed to libxml2 on demand; kept bytes are told what was handed over.
struct Source {
  std::string_view rest;
  const FileText* kept = nullptr;
  std::size_t handed = 0;
  static int read(void* context, char* buffer, int size) noexcept {
    auto* self = static_cast<Source*>(context);
    const std::size_t n = std::min(self->rest.size(), static_cast<std::size_t>(size > 0 ? size : 0));
    std::memcpy(buffer, self->rest.data(), n);
    self->rest.remove_prefix(n);
    self->handed += n;
    // The parser reads back only into what it still holds in its buffer, a block or two behind.
    if (self->kept) self->kept->passed(self->handed);
    return static_cast<int>(n);
  }
};

}  // namespace

// The value as the parser passed it, references still as written.
std::string_view LibxmlDocument::raw_value(const Attribute& a) const {
  return (a.in_source ? source_.bytes() : std::string_view(text_)).substr(a.value_begin, a.value_size);
}

// The value as libxml2's tree gives it: references resolved through the document's entities.
std::string LibxmlDocument::value_of(const Attribute& a) const {
  if (!a.references) return std::string(raw_value(a));
  const auto* raw = reinterpret_cast<const xmlChar*>(raw_value(a).data());
  std::unique_ptr<xmlNode, FreeNodes> list(xmlStringLenGetNodeList(doc_.get(), raw, static_cast<int>(a.value_size)));
  if (!list) return {};
  const xmlNode* first = list.get();
  if (!first->next && (first->type == XML_TEXT_NODE || first->type == XML_CDATA_SECTION_NODE)) {
    return first->content ? chars(first->content) : "";
  }
  xmlChar* joined = xmlNodeListGetString(doc_.get(), list.get(), 1);
  std::string result = joined ? chars(joined) : "";
  xmlFree(joined);
  return result;
}

// Receives libxml2's SAX2 events for the document itself. Events of the parser's nested contexts
// (the content of an entity, parsed once at its first reference) go to libxml2's own tree builder,
// exactly as in a tree parse, so entities are checked and bounded the same way.
struct TreeBuilder {
  LibxmlDocument& doc;
  xmlParserCtxt* ctxt;
  std::string_view bytes;
  struct Open {
    std::uint32_t element;
    std::uint32_t last_child = LibxmlDocument::kNone;
  };
  std::vector<Open> open;  // elements whose end tag is still to come
  std::uint32_t last_top = LibxmlDocument::kNone;
  std::uint32_t elements = 0;
  bool offsets = true;
  bool view_source = false;  // `bytes` are the document's kept bytes

  static TreeBuilder* of(void* ctx) {
    auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
    auto* self = ctxt ? static_cast<TreeBuilder*>(ctxt->_private) : nullptr;
    return self && self->ctxt == ctxt ? self : nullptr;
  }

  std::uint32_t line() const { return ctxt->input && ctxt->input->line > 0 ? static_cast<std::uint32_t>(ctxt->input->line) : 0; }

  std::uint32_t& last_child() { return open.empty() ? last_top : open.back().last_child; }

  std::uint32_t add(Item item) {
    const auto index = static_cast<std::uint32_t>(doc.items_.size());
    item.line = line();
    doc.items_.push_back(item);
    std::uint32_t& last = last_child();
    if (last == LibxmlDocument::kNone) {
      (open.empty() ? doc.first_top_ : doc.items_[open.back().element].first_child) = index;
    } else {
      doc.items_[last].next = index;
    }
    last = index;
    return index;
  }

  std::uint32_t append_text(const xmlChar* text, std::size_t size) {
    const std::size_t begin = doc.text_.size();
    // The parsed bytes are below 2 GiB and the kept text never outgrows them by much; stay exact anyway.
    if (size > LibxmlDocument::kNone - 1 - begin) {
      xmlStopParser(ctxt);
      too_large = true;
      return static_cast<std::uint32_t>(begin);
    }
    doc.text_.append(chars(text), size);
    return static_cast<std::uint32_t>(begin);
  }
  bool too_large = false;

  // Adjacent character data merges into one node, as libxml2's tree does.
  Item* mergeable(Type type) {
    const std::uint32_t last = last_child();
    if (last == LibxmlDocument::kNone) return nullptr;
    Item& item = doc.items_[last];
    if (item.type != type || item.text_begin + item.text_size != doc.text_.size()) return nullptr;
    return &item;
  }

  void text(Type type, const xmlChar* ch, int len) {
    const auto size = static_cast<std::size_t>(len);
    if (Item* item = mergeable(type)) {
      append_text(ch, size);
      item->text_size += static_cast<std::uint32_t>(size);
      item->whitespace = item->whitespace && all_whitespace(ch, len);
      return;
    }
    Item item{type};
    item.whitespace = type == Type::Text && all_whitespace(ch, len);
    item.text_begin = append_text(ch, size);
    item.text_size = static_cast<std::uint32_t>(size);
    add(item);
  }

  // Where `value` stands as it is in the given bytes: where the parser passed it from its input
  // buffer, else in a quoted span of the start tag that ends at `tag_end` (a long value, which the
  // parser copies when its buffer refills in the middle). The bytes there are compared, so that only
  // they vouch for it.
  std::optional<std::uint32_t> in_bytes(const xmlChar* value, std::size_t size, std::uint32_t tag_end) {
    if (!view_source) return std::nullopt;
    const auto same_at = [&](std::size_t at) {
      return at <= bytes.size() && size <= bytes.size() - at && std::memcmp(bytes.data() + at, value, size) == 0;
    };
    const xmlParserInput* input = ctxt->input;
    if (input && input->base && input->end && value >= input->base &&
        size <= static_cast<std::size_t>(input->end - value)) {
      const std::size_t at = static_cast<std::size_t>(input->consumed) + static_cast<std::size_t>(value - input->base);
      if (same_at(at)) return static_cast<std::uint32_t>(at);
    }
    if (tag_end == LibxmlDocument::kNone) return std::nullopt;
    if (!quoted_read) {
      // The tag starts at the last '<' before its end; every quoted run in it is a value.
      quoted_read = true;
      // Searched backwards many bytes at a time: a value may be thousands of bytes long.
      const auto* lt = static_cast<const char*>(::memrchr(bytes.data(), '<', tag_end));
      for (std::size_t i = lt ? static_cast<std::size_t>(lt - bytes.data()) : tag_end; i < tag_end; ++i) {
        if (bytes[i] != '"' && bytes[i] != '\'') continue;
        const std::size_t close = bytes.find(bytes[i], i + 1);
        if (close >= tag_end) break;
        quoted.push_back({i + 1, close - i - 1});
        i = close;
      }
    }
    for (std::size_t k = next_quoted; k < quoted.size(); ++k) {
      if (quoted[k].size == size && same_at(quoted[k].begin)) {
        next_quoted = k + 1;
        return static_cast<std::uint32_t>(quoted[k].begin);
      }
    }
    return std::nullopt;
  }
  struct Span {
    std::size_t begin;
    std::size_t size;
  };
  std::vector<Span> quoted = {};  // of the start tag at hand, read when first needed
  bool quoted_read = false;
  std::size_t next_quoted = 0;

  // Offset of the parser's current position in the given bytes.
  std::optional<std::size_t> position() const {
    const xmlParserInput* input = ctxt->input;
    if (!offsets || ctxt->inputNr != 1 || !input || !input->base || !input->cur) return std::nullopt;
    if (input->buf && input->buf->encoder) return std::nullopt;
    return static_cast<std::size_t>(input->consumed) + static_cast<std::size_t>(input->cur - input->base);
  }

  // Runs `work` for an event of the document itself; an event of a nested context goes to libxml2's
  // own tree builder (`theirs`). Nothing may unwind through libxml2's frames: what `work` throws is
  // kept, the parser stopped, and parse() throws it once libxml2 has returned.
  template <typename Work, typename Theirs>
  static void dispatch(void* ctx, Work&& work, Theirs&& theirs) noexcept {
    TreeBuilder* self = of(ctx);
    if (!self) {
      theirs();
      return;
    }
    if (self->failure) return;
    try {
      work(*self);
    } catch (...) {
      self->failure = std::current_exception();
      xmlStopParser(self->ctxt);
    }
  }
  std::exception_ptr failure{};

  void on_start_element(const xmlChar* localname, const xmlChar* prefix, int nb_namespaces, const xmlChar** namespaces,
                        int nb_attributes, int nb_defaulted, const xmlChar** attributes) {
    Item item{Type::Element};
    item.local = localname;
    item.prefix = prefix;
    item.number = elements++;
    if (const auto at = position()) {
      const std::size_t p = *at;
      if (p < bytes.size() && bytes[p] == '>') {
        item.tag_end = static_cast<std::uint32_t>(p + 1);
      } else if (p + 1 < bytes.size() && bytes[p] == '/' && bytes[p + 1] == '>') {
        item.tag_end = static_cast<std::uint32_t>(p + 2);
      }
    }
    item.attribute_begin = static_cast<std::uint32_t>(doc.attributes_.size());
    quoted.clear();
    quoted_read = false;
    next_quoted = 0;
    // Defaulted attributes come last; without DTD attribute defaulting the tree leaves them out too.
    const int given = nb_attributes - nb_defaulted;
    for (int i = 0; i < given; ++i) {
      const xmlChar** a = attributes + 5 * i;
      const auto size = static_cast<std::size_t>(a[4] - a[3]);
      // References stay as written (entities are not substituted); they are resolved when asked for.
      const bool references = std::memchr(a[3], '&', size) != nullptr;
      const std::optional<std::uint32_t> viewed = references ? std::nullopt : in_bytes(a[3], size, item.tag_end);
      const std::uint32_t begin = viewed ? *viewed : append_text(a[3], size);
      doc.attributes_.push_back({a[0], a[1], begin, static_cast<std::uint32_t>(size), references, false, viewed.has_value()});
    }
    for (int i = 0; i < nb_namespaces; ++i) {
      const xmlChar* href = namespaces[2 * i + 1];
      const std::size_t size = href ? std::strlen(chars(href)) : 0;
      const std::uint32_t begin = href ? append_text(href, size) : static_cast<std::uint32_t>(doc.text_.size());
      doc.attributes_.push_back({namespaces[2 * i], nullptr, begin, static_cast<std::uint32_t>(size), false, true});
    }
    item.attribute_count = static_cast<std::uint32_t>(doc.attributes_.size()) - item.attribute_begin;
    open.push_back({add(item)});
  }

  // A node whose text is a name or a value the parser passes as a C string.
  void add_named(Type type, const xmlChar* local, const xmlChar* text) {
    Item item{type};
    item.local = local;
    const std::size_t size = text ? std::strlen(chars(text)) : 0;
    item.text_begin = append_text(text, size);
    item.text_size = static_cast<std::uint32_t>(size);
    add(item);
  }

  static void start_element(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* URI,
                            int nb_namespaces, const xmlChar** namespaces, int nb_attributes, int nb_defaulted,
                            const xmlChar** attributes) {
    dispatch(
        ctx,
        [&](TreeBuilder& self) {
          self.on_start_element(localname, prefix, nb_namespaces, namespaces, nb_attributes, nb_defaulted, attributes);
        },
        [&] {
          xmlSAX2StartElementNs(ctx, localname, prefix, URI, nb_namespaces, namespaces, nb_attributes, nb_defaulted,
                                attributes);
        });
  }

  static void end_element(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* URI) {
    dispatch(
        ctx,
        [](TreeBuilder& self) {
          if (!self.open.empty()) self.open.pop_back();
        },
        [&] { xmlSAX2EndElementNs(ctx, localname, prefix, URI); });
  }

  static void characters(void* ctx, const xmlChar* ch, int len) {
    dispatch(ctx, [&](TreeBuilder& self) { self.text(Type::Text, ch, len); }, [&] { xmlSAX2Characters(ctx, ch, len); });
  }

  static void cdata(void* ctx, const xmlChar* ch, int len) {
    dispatch(ctx, [&](TreeBuilder& self) { self.text(Type::Cdata, ch, len); }, [&] { xmlSAX2CDataBlock(ctx, ch, len); });
  }

  static void comment(void* ctx, const xmlChar* value) {
    dispatch(ctx, [&](TreeBuilder& self) { self.add_named(Type::Comment, nullptr, value); },
             [&] { xmlSAX2Comment(ctx, value); });
  }

  static void processing_instruction(void* ctx, const xmlChar* target, const xmlChar* data) {
    dispatch(ctx, [&](TreeBuilder& self) { self.add_named(Type::Pi, target, data); },
             [&] { xmlSAX2ProcessingInstruction(ctx, target, data); });
  }

  static void reference(void* ctx, const xmlChar* name) {
    // The entity's name; its text is not ours.
    dispatch(ctx, [&](TreeBuilder& self) { self.add_named(Type::EntityRef, nullptr, name); },
             [&] { xmlSAX2Reference(ctx, name); });
  }

  static void internal_subset(void* ctx, const xmlChar* name, const xmlChar* external_id, const xmlChar* system_id) {
    xmlSAX2InternalSubset(ctx, name, external_id, system_id);  // entity declarations need the DTD
    dispatch(
        ctx,
        [&](TreeBuilder& self) {
          self.offsets = false;  // declared attribute types and entities make a tag's reading depend on the DTD
          self.add_named(Type::Dtd, nullptr, name);
        },
        [] {});
  }
};

LibxmlDocument::LibxmlDocument() { xmlInitParser(); }

void LibxmlDocument::clear() {
  doc_.reset();
  items_.clear();
  attributes_.clear();
  text_.clear();
  source_ = FileText();
  first_top_ = kNone;
  offsets_ = false;
}

void LibxmlDocument::parse(std::string_view bytes, const std::string& name) {
  clear();
  parse_into(bytes, name, false);
}

const FileText& LibxmlDocument::parse_kept(FileText text, const std::string& name) {
  clear();
  source_ = std::move(text);
  parse_into(source_.bytes(), name, true);
  source_.passed_all();
  return source_;
}

void LibxmlDocument::forget() { clear(); }

void LibxmlDocument::parse_into(std::string_view bytes, const std::string& name, bool view_source) {
  // A parse that fails in any way leaves the document empty.
  struct ClearUnlessKept {
    LibxmlDocument& doc;
    bool kept = false;
    ~ClearUnlessKept() {
      if (!kept) doc.clear();
    }
  } result{*this};
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    fail(name + ": the file is too large to read (over 2 GiB)");
  }
  std::unique_ptr<xmlParserCtxt, FreeContext> ctxt(xmlNewParserCtxt());
  if (!ctxt) fail(name + ": out of memory");
  xmlSAXHandler* sax = ctxt->sax;
  sax->startElementNs = &TreeBuilder::start_element;
  sax->endElementNs = &TreeBuilder::end_element;
  sax->characters = &TreeBuilder::characters;
  sax->ignorableWhitespace = &TreeBuilder::characters;
  sax->cdataBlock = &TreeBuilder::cdata;
  sax->comment = &TreeBuilder::comment;
  sax->processingInstruction = &TreeBuilder::processing_instruction;
  sax->reference = &TreeBuilder::reference;
  sax->internalSubset = &TreeBuilder::internal_subset;
  TreeBuilder builder{*this, ctxt.get(), bytes, {}};
  builder.view_source = view_source;
  // Reserved from upper bounds read off the bytes, so the arrays never regrow (a regrowth copies them
  // and faults in twice the pages). Reserved pages that stay unwritten cost no memory.
  const Bounds bounds = bounds_of(bytes, view_source ? &source_ : nullptr);
  items_.reserve(bounds.items);
  attributes_.reserve(bounds.attributes);
  text_.reserve(bytes.size());

  EntityBudget budget(ctxt.get());
  ErrorCapture capture;
  // Read through callbacks rather than from memory: libxml2 then takes the bytes a block at a time
  // into a small buffer it reuses, instead of a copy of the whole text.
  Source source{bytes, view_source ? &source_ : nullptr};
  ctxt->_private = &builder;
  {
    const ErrorScope errors(&capture, &ErrorCapture::on_error);
    doc_.reset(xmlCtxtReadIO(ctxt.get(), &Source::read, nullptr, &source, name.c_str(), nullptr, kParseOptions));
  }
  ctxt->_private = nullptr;
  // What a callback could not do, raised now that libxml2's frames are gone.
  if (builder.failure) std::rethrow_exception(builder.failure);
  if (budget.failure()) std::rethrow_exception(budget.failure());
  if (capture.failed) throw std::bad_alloc();
  if (budget.exceeded()) capture.message = " entity references would expand to more than 10 MB of text";
  if (builder.too_large) capture.message = " the file is too large to read";
  const bool well_formed =
      ctxt->wellFormed != 0 && ctxt->nsWellFormed != 0 && !budget.exceeded() && !builder.too_large;
  if (!doc_ || !well_formed || first_top_ == kNone) {
    fail(ErrorKind::NotWellFormed, name + ":" + (capture.message.empty() ? std::string(" not well-formed XML") : capture.message));
  }
  offsets_ = builder.offsets;
  result.kept = true;
}

XmlDocument::Node LibxmlDocument::find_element(std::string_view tag) const {
  // Element names are interned in the document's dictionary: a name it does not hold names no
  // element, and otherwise comparing pointers is enough.
  if (doc_ && doc_->dict && tag.size() < static_cast<std::size_t>(INT_MAX)) {
    const auto colon = tag.find(':');
    const auto* data = reinterpret_cast<const xmlChar*>(tag.data());
    const xmlChar* prefix = nullptr;
    const xmlChar* local = nullptr;
    if (colon == std::string_view::npos) {
      local = xmlDictExists(doc_->dict, data, static_cast<int>(tag.size()));
    } else {
      prefix = xmlDictExists(doc_->dict, data, static_cast<int>(colon));
      local = xmlDictExists(doc_->dict, data + colon + 1, static_cast<int>(tag.size() - colon - 1));
    }
    if (local && (colon == std::string_view::npos || prefix)) {
      for (const Item& item : items_) {
        if (item.local == local && item.prefix == prefix && item.type == Type::Element) return &item;
      }
    }
  }
  for (const Item& item : items_) {
    if (item.type == Type::Element && same_qualified(item.prefix, item.local, tag)) return &item;
  }
  return nullptr;
}

namespace {

// An element named `tag` in the content of an entity, through the references nested in it. libxml2
// refuses a reference loop, and the depth of nesting is bounded by its entity checks.
bool holds_element(const xmlNode* node, std::string_view tag, int depth) {
  for (; node && depth < 256; node = node->next) {
    if (node->type == XML_ELEMENT_NODE &&
        same_qualified(node->ns ? node->ns->prefix : nullptr, node->name, tag)) {
      return true;
    }
    if (node->type == XML_ENTITY_REF_NODE && node->children &&
        holds_element(node->children->children, tag, depth + 1)) {
      return true;
    }
    if (node->type == XML_ELEMENT_NODE && holds_element(node->children, tag, depth + 1)) return true;
  }
  return false;
}

}  // namespace

bool LibxmlDocument::entity_brings_element_before(std::string_view tag, Node element) const {
  // Only an internal subset declares entities that can bring elements; nearly every settings file
  // has none, and then the walk over a large file's items is not needed.
  if (!doc_ || !doc_->intSubset) return false;
  const std::size_t end = element ? static_cast<std::size_t>(&item_of(element) - items_.data()) : items_.size();
  for (std::size_t i = 0; i < end && i < items_.size(); ++i) {
    const Item& item = items_[i];
    if (item.type != Type::EntityRef) continue;
    const std::string name = text_.substr(item.text_begin, item.text_size);
    const xmlEntity* entity = xmlGetDocEntity(doc_.get(), reinterpret_cast<const xmlChar*>(name.c_str()));
    if (entity && holds_element(entity->children, tag, 0)) return true;
  }
  return false;
}

XmlDocument::Node LibxmlDocument::root() const { return first_top_ == kNone ? nullptr : &items_[first_top_]; }

XmlDocument::Node LibxmlDocument::first_child(Node node) const {
  const Item& item = item_of(node);
  return item.first_child == kNone ? nullptr : &items_[item.first_child];
}

XmlDocument::Node LibxmlDocument::next_sibling(Node node) const {
  const Item& item = item_of(node);
  return item.next == kNone ? nullptr : &items_[item.next];
}

XmlDocument::Kind LibxmlDocument::kind(Node node) const {
  const Item& item = item_of(node);
  switch (item.type) {
    case Type::Element:
      return Kind::Element;
    case Type::Comment:
      return Kind::Comment;
    case Type::Text:
      return item.whitespace ? Kind::WhitespaceText : Kind::Other;
    default:
      return Kind::Other;
  }
}

std::string LibxmlDocument::name(Node node) const {
  const Item& item = item_of(node);
  switch (item.type) {
    case Type::Element:
    case Type::Pi:
      return qualified(item.prefix, item.local);
    case Type::EntityRef:
    case Type::Dtd:
      return text_.substr(item.text_begin, item.text_size);
    default:
      return {};
  }
}

std::string LibxmlDocument::text(Node node) const {
  const Item& item = item_of(node);
  if (item.type == Type::Element || item.type == Type::EntityRef || item.type == Type::Dtd) return {};
  return text_.substr(item.text_begin, item.text_size);
}

long LibxmlDocument::line(Node node) const { return item_of(node).line; }

std::optional<std::string> LibxmlDocument::attribute(Node element, std::string_view name) const {
  const Item& item = item_of(element);
  if (item.type != Type::Element) return std::nullopt;
  for (std::uint32_t i = 0; i < item.attribute_count; ++i) {
    const Attribute& a = attributes_[item.attribute_begin + i];
    if (a.declaration || a.prefix) continue;
    if (name == chars(a.local)) return value_of(a);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> LibxmlDocument::attributes(Node element) const {
  std::vector<std::pair<std::string, std::string>> result;
  const Item& item = item_of(element);
  result.reserve(item.attribute_count);
  for (std::uint32_t i = 0; i < item.attribute_count; ++i) {
    const Attribute& a = attributes_[item.attribute_begin + i];
    std::string attribute_name =
        a.declaration ? (a.local ? "xmlns:" + std::string(chars(a.local)) : "xmlns") : qualified(a.prefix, a.local);
    result.emplace_back(std::move(attribute_name), a.declaration ? text_.substr(a.value_begin, a.value_size) : value_of(a));
  }
  return result;
}

std::size_t LibxmlDocument::element_number(Node element) const { return item_of(element).number; }

std::optional<std::size_t> LibxmlDocument::start_tag_end(Node element) const {
  const Item& item = item_of(element);
  if (!offsets_ || item.type != Type::Element || item.tag_end == kNone) return std::nullopt;
  return item.tag_end;
}

}  // namespace quelvar
