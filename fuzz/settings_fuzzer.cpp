// Settings path: bytes -> load -> walk with a fixed key table -> patch -> check. Either the run fails
// with quelvar::Error, or what it would write parses and differs from the input only inside `value`
// attributes. The second check is written here, independently of the engine's own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/posix/iconv_encoder.h"
#include "platform/posix/libxml_document.h"
#include "settings/file_store.h"
#include "settings/save_runs.h"
#include "settings/section_update.h"

namespace {

using quelvar::Error;

class MemoryStore final : public quelvar::FileStore {
 public:
  explicit MemoryStore(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string read(const std::string&) override { return bytes_; }
  void check_writable(const std::string&) override {}
  void replace(const std::string&, const std::string& bytes) override {
    written = bytes;
    replaced = true;
  }
  std::string written;
  bool replaced = false;

 private:
  std::string bytes_;
};

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Code units of UTF-16 text as a string of char32_t, so both sides compare unit by unit.
std::u32string units(std::string_view bytes) {
  std::u32string out;
  std::size_t start = 0;
  bool big = false;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF) {
    big = true;
  } else if (bytes.size() >= 2 && bytes[0] == '\0' && bytes[1] == '<') {
    big = true;
  }
  for (std::size_t i = start; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    out.push_back(big ? (a << 8 | b) : (b << 8 | a));
  }
  if (bytes.size() % 2) out.push_back(0x110000 + static_cast<unsigned char>(bytes.back()));
  return out;
}

bool utf16(std::string_view bytes) {
  if (bytes.size() < 2) return false;
  const auto a = static_cast<unsigned char>(bytes[0]), b = static_cast<unsigned char>(bytes[1]);
  return (a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF) || (a == '<' && b == 0) || (a == 0 && b == '<');
}

bool space(char32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The opening quote of the attribute value that holds position `at`, found by reading the start tag
// around it from its '<' (which cannot occur inside a tag); aborts unless that attribute is `value`.
template <typename Text>
std::size_t value_around(const Text& t, std::size_t at) {
  std::size_t p = at;
  while (p > 0 && t[p - 1] != '<') --p;
  if (p == 0) finding("text changed outside any tag");
  auto is_name = [&](std::size_t k) { return k < t.size() && !space(t[k]) && t[k] != '=' && t[k] != '>' && t[k] != '/'; };
  while (is_name(p)) ++p;
  while (true) {
    while (p < t.size() && space(t[p])) ++p;
    if (p >= t.size() || p > at || !is_name(p)) finding("text changed outside an attribute value");
    const std::size_t name_begin = p;
    while (is_name(p)) ++p;
    const std::size_t name_end = p;
    while (p < t.size() && space(t[p])) ++p;
    if (p >= t.size() || t[p] != '=') finding("a tag that does not read as one");
    ++p;
    while (p < t.size() && space(t[p])) ++p;
    if (p >= t.size() || (t[p] != '"' && t[p] != '\'')) finding("a tag that does not read as one");
    const std::size_t quote = p;
    std::size_t end = quote + 1;
    while (end < t.size() && t[end] != t[quote]) ++end;
    if (at > quote && at <= end) {
      const char* value = "value";
      bool is_value = name_end - name_begin == 5;
      for (std::size_t n = 0; is_value && n < 5; ++n) is_value = t[name_begin + n] == static_cast<unsigned char>(value[n]);
      if (!is_value) finding("an attribute other than value changed");
      return quote;
    }
    p = end + 1;
  }
}

// Walks both texts; every stretch where they differ must be the inside of one value="..." attribute.
template <typename Text>
void differs_only_in_values(const Text& a, const Text& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      ++i, ++j;
      continue;
    }
    const std::size_t q = value_around(a, i);
    const auto quote = a[q];
    const std::size_t qb = q + j - i;
    if (qb >= b.size() || b[qb] != quote) finding("the two texts drifted apart");
    std::size_t ea = q + 1, eb = qb + 1;
    while (ea < a.size() && a[ea] != quote) ++ea;
    while (eb < b.size() && b[eb] != quote) ++eb;
    if (ea >= a.size() || eb >= b.size()) finding("a value was left unterminated");
    if (i > ea) finding("the difference runs past the end of the value");
    i = ea;
    j = eb;
  }
}

struct Fixed {
  std::unique_ptr<quelvar::IconvEncoder> encoder = std::make_unique<quelvar::IconvEncoder>();
  quelvar::SaveRun run = quelvar::webservice_urls_run(
      {"http://erp/sync?a=1&b=<2>\"q\" 'a'\tx\r\ny", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "",
       "plain", "C:\\rfid\\valid.xml"});
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixed fixed;
  const std::string input(reinterpret_cast<const char*>(data), size);
  MemoryStore store(input);
  quelvar::LibxmlDocument document;
  const quelvar::EngineParts parts{[&]() -> quelvar::XmlDocument& { return document; },
                                   [] { return std::make_unique<quelvar::LibxmlDocument>(); }, store,
                                   *fixed.encoder};
  try {
    quelvar::section_update("/fuzz/Web.config", fixed.run, parts, {});
  } catch (const Error&) {
    if (store.replaced) finding("a failed run wrote the file");
    return 0;
  }
  if (!store.replaced) finding("a successful run wrote nothing");
  quelvar::LibxmlDocument check;
  try {
    check.parse(store.written, "written");
  } catch (const Error&) {
    finding("the written text does not parse");
  }
  if (utf16(input)) {
    differs_only_in_values(units(input), units(store.written));
  } else {
    differs_only_in_values(input, store.written);
  }
  return 0;
}
