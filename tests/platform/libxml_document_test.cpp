#include <gtest/gtest.h>
#include <dlfcn.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "base/error.h"
#include "platform/posix/libxml_document.h"

// Every allocation of this program goes through here, so that a test can make the n-th one from
// some point on fail, wherever it happens: in the document's own code or inside a parser callback.
namespace {
thread_local long allocations_until_failure = -1;  // -1: none fails
thread_local bool failure_injected = false;
}  // namespace

// Every plain form is replaced, so that whatever allocates goes through the same count and whatever
// frees matches it.
void* operator new(std::size_t size) {
  if (allocations_until_failure >= 0 && allocations_until_failure-- == 0) {
    failure_injected = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

// Stands in for libxml2's entry point (the program's own definition comes first) to see whether an
// exception ever leaves it: one that does has unwound through libxml2's frames.
namespace {
bool exception_left_libxml = false;
}  // namespace

extern "C" xmlDocPtr xmlCtxtReadIO(xmlParserCtxtPtr ctxt, xmlInputReadCallback ioread, xmlInputCloseCallback ioclose,
                                   void* ioctx, const char* URL, const char* encoding, int options) {
  using Real = xmlDocPtr (*)(xmlParserCtxtPtr, xmlInputReadCallback, xmlInputCloseCallback, void*, const char*,
                             const char*, int);
  static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "xmlCtxtReadIO"));
  try {
    return real(ctxt, ioread, ioclose, ioctx, URL, encoding, options);
  } catch (...) {
    exception_left_libxml = true;
    throw;
  }
}

namespace quelvar {
namespace {

std::string error_of(LibxmlDocument& doc, const std::string& text) {
  try {
    doc.parse(text, "t.xml");
  } catch (const Error& e) {
    return e.what();
  }
  return {};
}

// Namespaces are checked as a namespace-aware reader checks them, with the position.
TEST(LibxmlDocument, NamespaceErrorsAreRefusedWithLineAndColumn) {
  const struct {
    const char* text;
    const char* error;  // empty: accepted
  } cases[] = {
      {"<a>\n  <x:add key='k'/></a>", "t.xml:2:"},
      {"<a>\n<add x:key='k'/></a>", "t.xml:2:"},
      {"<a xmlns:x=''/>", "t.xml:1:"},
      {"<a xmlns:xml='urn:other'/>", "t.xml:1:"},
      {"<a xmlns:xmlns='urn:other'/>", "t.xml:1:"},
      {"<a xmlns:p='http://www.w3.org/XML/1998/namespace'/>", "t.xml:1:"},
      {"<a xmlns='http://www.w3.org/2000/xmlns/'/>", "t.xml:1:"},
      {"<a xmlns:x='urn:x'><x:add x:key='k'/></a>", ""},
      {"<a xml:lang='en' xmlns:xml='http://www.w3.org/XML/1998/namespace'/>", ""},
      {"<a xmlns=''><add/></a>", ""},
  };
  LibxmlDocument doc;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string error = error_of(doc, c.text);
    if (*c.error == '\0') {
      EXPECT_EQ(error, "");
      continue;
    }
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    // A column after the line, then libxml2's own words.
    EXPECT_NE(error.find_first_of("123456789", std::string(c.error).size()), std::string::npos) << error;
    EXPECT_EQ(doc.root(), nullptr);
  }
}

std::string nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<a>";
  for (int i = 0; i < depth; ++i) text += "</a>";
  return text;
}

TEST(LibxmlDocument, ALimitOfTheParserIsNamedInTheMessage) {
  const std::string big(10'000'001, 'v');
  const struct {
    const char* name;
    std::string text;
    const char* says;
  } cases[] = {
      {"nesting", nested(300), "more than 256 levels deep, the parser's limit"},
      {"attribute value", "<a v='" + big + "'/>", "longer than 10,000,000 bytes, the parser's limit"},
      {"comment", "<a><!--" + big + "--></a>", "longer than 10,000,000 bytes, the parser's limit"},
      {"name", "<" + std::string(60'000, 'n') + "/>", "a name is longer than 50,000 bytes, the parser's limit"},
  };
  LibxmlDocument doc;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = error_of(doc, c.text);
    EXPECT_NE(error.find(c.says), std::string::npos) << error.substr(0, 200);
  }
}

void record_error(void* context, xmlError*) { ++*static_cast<int*>(context); }

// An allocation failing anywhere in a parse, one after another: each parse ends in bad_alloc, raised
// only once libxml2 has returned, leaves the document empty and the error handler as it was, and
// the next parse is whole. Most of these allocations happen inside the parser's callbacks (the
// open-element stack, the entity counts).
TEST(LibxmlDocument, AFailingCallbackStopsTheParseAndTheNextParseIsClean) {
  std::string text = "<!DOCTYPE r [<!ENTITY a_rather_long_entity_name 'one'><!ENTITY b '&a_rather_long_entity_name;"
                     "&a_rather_long_entity_name;'>]>\n<r xmlns:p='urn:p'>";
  for (int i = 0; i < 40; ++i) text += "<e" + std::to_string(i) + " p:k='" + std::to_string(i) + "' v='&b;'>";
  text += "text &b; <!-- c --><?pi d?>";
  for (int i = 39; i >= 0; --i) text += "</e" + std::to_string(i) + ">";
  text += "</r>";

  int handled = 0;
  xmlSetStructuredErrorFunc(&handled, &record_error);
  LibxmlDocument doc;
  int failures = 0;
  for (long n = 0; n < 10'000; ++n) {
    SCOPED_TRACE(n);
    failure_injected = false;
    allocations_until_failure = n;
    bool threw = false;
    try {
      doc.parse(text, "t.xml");
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    allocations_until_failure = -1;
    EXPECT_FALSE(exception_left_libxml);
    EXPECT_EQ(xmlStructuredError, &record_error);
    EXPECT_EQ(xmlStructuredErrorContext, &handled);
    EXPECT_EQ(threw, failure_injected);
    if (!failure_injected) break;
    ++failures;
    EXPECT_EQ(doc.root(), nullptr);
    doc.parse(text, "t.xml");
    const auto e39 = doc.find_element("e39");
    ASSERT_NE(e39, nullptr);
    EXPECT_EQ(doc.attribute(e39, "v"), "oneone");
    EXPECT_EQ(doc.element_number(e39), 40u);
  }
  xmlSetStructuredErrorFunc(nullptr, nullptr);
  EXPECT_EQ(handled, 0);
  // Three allocations come before libxml2 is called (the reserved arrays); the rest are callbacks'.
  EXPECT_GT(failures, 6);
  std::printf("    %d parses failed by an allocation, each cleanly\n", failures);
}

// Every element's name and attributes, in document order, as one text.
void describe(const XmlDocument& doc, XmlDocument::Node node, std::string& out) {
  for (; node; node = doc.next_sibling(node)) {
    if (doc.kind(node) != XmlDocument::Kind::Element) continue;
    out += "<" + doc.name(node);
    for (const auto& [name, value] : doc.attributes(node)) out += " " + name + "=[" + value + "]";
    out += ">";
    describe(doc, doc.first_child(node), out);
  }
}

// A document that keeps the bytes views its values in them where they stand as they are: whatever
// the value (long ones, which libxml2 copies while it refills its buffer, references, normalised
// white space, quotes of either kind, namespace declarations among them) or the encoding, it reads
// exactly as the document that copies them.
TEST(LibxmlDocument, AKeptTextReadsAsACopiedOne) {
  const std::string long_value(10000, 'v');
  const std::string texts[] = {
      "<r><add key=\"host\" value=\"" + long_value + "\"/><add key='k' value='" + long_value + "x'/>"
      "<add key=\"host\" value=\"" + long_value + "\"/></r>",
      "<r a=\"1 &amp; 2\" b=\"x&#10;y\" c=\"tab\there\" d=\"line\r\nbreak\" e='it\"s' f=\"\"/>",
      "<r xmlns:p=\"urn:p\" p:a=\"" + long_value + "\" xmlns=\"urn:d\" b=\"short\"><p:x p:y=\"1\" z=\"1\"/></r>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"caf\xE9\" b=\"plain\" c=\"" + long_value + "\"/>",
      std::string("\xFF\xFE<\0r\0 \0a\0=\0\"\0v\0\"\0/\0>\0", 22),
      "<!DOCTYPE r [<!ENTITY e \"ent\">]><r a=\"&e;\" b=\"" + long_value + "\"/>",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    LibxmlDocument copied;
    copied.parse(text, "t.xml");
    LibxmlDocument kept;
    const std::string_view bytes = kept.parse_kept(FileText(text), "t.xml").bytes();
    EXPECT_EQ(bytes, text);
    std::string want;
    std::string got;
    describe(copied, copied.root(), want);
    describe(kept, kept.root(), got);
    EXPECT_EQ(got, want);
    EXPECT_EQ(kept.start_tag_end(kept.root()), copied.start_tag_end(copied.root()));
  }
}

}  // namespace
}  // namespace quelvar
