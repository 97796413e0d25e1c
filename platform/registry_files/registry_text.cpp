#include "platform/registry_files/registry_text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/error.h"
#include "base/utf.h"
#include "platform/registry_files/byte_blocks.h"
#include "platform/registry_files/registry_text_encodings.h"
#include "uninstall/registry_case.h"
#include "uninstall/registry_reading.h"

namespace quelvar {

namespace {

using namespace registry_text;

constexpr std::string_view kWineHeader = "WINE REGISTRY Version 2";
constexpr std::string_view kExport5Header = "Windows Registry Editor Version 5.00";
constexpr std::string_view kRegedit4Header = "REGEDIT4";

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

constexpr auto kHexDigits = [] {
  std::array<signed char, 128> digits{};
  for (auto& d : digits) d = -1;
  for (int c = 0; c < 10; ++c) digits['0' + c] = static_cast<signed char>(c);
  for (int c = 0; c < 6; ++c) digits['a' + c] = digits['A' + c] = static_cast<signed char>(10 + c);
  return digits;
}();

int hex_digit(char16_t c) { return c < 128 ? kHexDigits[c] : -1; }

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

template <typename Text>
constexpr bool checks_utf8() {
  return Text::kChecksUtf8;
}

// Wine writes C-like escapes (\\ \" \n \t ... \xHHHH, octal); regedit escapes only \\ and \".
// `out` is cleared first; a buffer used line after line keeps its room.
void unescape_into(std::u16string_view s, bool wine, std::u16string& out) {
  out.clear();
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const char16_t c = s[i++];
    if (c != u'\\' || i >= s.size()) {
      out.push_back(c);
      continue;
    }
    const char16_t e = s[i++];
    if (e == u'\\' || e == u'"') {
      out.push_back(e);
      continue;
    }
    if (!wine) {
      out.push_back(u'\\');
      out.push_back(e);
      continue;
    }
    switch (e) {
      case u'a': out.push_back(7); break;
      case u'b': out.push_back(8); break;
      case u'e': out.push_back(27); break;
      case u'f': out.push_back(12); break;
      case u'n': out.push_back(10); break;
      case u'r': out.push_back(13); break;
      case u't': out.push_back(9); break;
      case u'v': out.push_back(11); break;
      case u'x': {
        unsigned v = 0;
        int n = 0;
        while (n < 4 && i < s.size() && hex_digit(s[i]) >= 0) {
          v = v * 16 + static_cast<unsigned>(hex_digit(s[i++]));
          ++n;
        }
        out.push_back(n == 0 ? u'x' : static_cast<char16_t>(v));
        break;
      }
      default:
        if (e >= u'0' && e <= u'7') {
          unsigned v = e - u'0';
          for (int n = 1; n < 3 && i < s.size() && s[i] >= u'0' && s[i] <= u'7'; ++n) v = v * 8 + (s[i++] - u'0');
          out.push_back(static_cast<char16_t>(v));
        } else {
          out.push_back(e);
        }
    }
  }
}

std::u16string unescaped(std::u16string units, bool wine) {
  if (units.find(u'\\') == std::u16string::npos) return units;
  std::u16string out;
  unescape_into(units, wine, out);
  return out;
}

// EncodedData::form
constexpr std::uint32_t kQuotedText = 1;
constexpr std::uint32_t kHexList = 2;
constexpr std::uint32_t kPlainText = 4;  // quoted text known to be ASCII without escapes
constexpr std::uint32_t kWineEscapes = 0x100;
constexpr std::uint32_t kAnsiText = 0x200;  // REGEDIT4 holds hex text data as windows-1252 bytes

// ASCII bytes as UTF-16LE units, sixteen at a time where the machine has SSE2.
void widen_ascii(const char* from, std::size_t n, std::uint8_t* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(v, zero));
  }
#endif
  for (; i < n; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(from[i]);
    out[2 * i + 1] = 0;
  }
}

// A dword's data as the registry stores it, least significant byte first.
std::string dword_bytes(std::uint32_t d) {
  std::string out(4, '\0');
  for (int byte = 0; byte < 4; ++byte) out[byte] = static_cast<char>((d >> (8 * byte)) & 0xFF);
  return out;
}

template <typename Text>
std::string decode_data(const EncodedData& d) {
  if ((d.form & kQuotedText) && ((d.form & kPlainText) || Text::plain(d.text, d.size))) {
    // Nothing to unescape: the text is already the data, or widens to it unit by unit.
    std::string out(2 * d.size + 2, '\0');  // with the terminating NUL
    if constexpr (Text::kWidth == 2) {
      std::memcpy(out.data(), d.text, 2 * d.size);
    } else {
      widen_ascii(d.text, d.size, reinterpret_cast<std::uint8_t*>(out.data()));
    }
    return out;
  }
  if (d.form & kQuotedText) {
    const std::u16string text = unescaped(Text::decode(d.text, 0, d.size), d.form & kWineEscapes);
    return utf16_bytes(text) + std::string(2, '\0');
  }
  // A checked hex list: pairs of digits, and between them only commas, blanks and line breaks.
  std::string out;
  out.reserve(d.size / 3 + 1);
  for (std::size_t i = 0; i + 1 < d.size; ++i) {
    const int hi = hex_digit(Text::at(d.text, i));
    if (hi < 0) continue;
    out.push_back(static_cast<char>(hi * 16 + hex_digit(Text::at(d.text, i + 1))));
    ++i;
  }
  return (d.form & kAnsiText) ? utf16_bytes(cp1252_to_units(out)) : out;
}

// The common form, quoted text without escapes, written where the caller wants it without a copy.
template <typename Text>
std::size_t write_data(const EncodedData& d, std::uint8_t* out, std::size_t room) {
  if (!(d.form & kQuotedText) || !((d.form & kPlainText) || Text::plain(d.text, d.size))) return EncodedData::kIndirect;
  const std::size_t need = 2 * d.size + 2;  // with the terminating NUL
  if (!out || room < need) return need;
  if constexpr (Text::kWidth == 2) {
    std::memcpy(out, d.text, 2 * d.size);
  } else {
    widen_ascii(d.text, d.size, out);
  }
  out[need - 2] = out[need - 1] = 0;
  return need;
}

// The file read into one buffer, a chunk at a time: what the loader still needs (the line it reads, or
// a value's lines continued with a backslash) is moved to the front before the next chunk is read
// behind it, so the file is never held whole.
class ChunkReader {
 public:
  ChunkReader(const ReadBytes& read, std::size_t chunk)
      : read_(read), capacity_(std::max<std::size_t>(chunk, 16)),
        buffer_(std::make_unique_for_overwrite<char[]>(capacity_ + kSlack)) {
    while (filled_ < kRegedit4Header.size() && more()) {
    }  // enough to tell the encoding by
    clear_slack();
  }

  const char* data() const { return buffer_.get(); }
  std::size_t filled() const { return filled_; }
  bool at_end() const { return at_end_; }
  std::size_t total() const { return total_; }

  // Drops the bytes before `keep`, then reads more behind the rest, in a buffer twice as large when
  // the rest fills half of it (a line longer than that). Returns how far the kept bytes moved.
  std::size_t refill(std::size_t keep) {
    std::memmove(buffer_.get(), buffer_.get() + keep, filled_ - keep);
    filled_ -= keep;
    if (filled_ > capacity_ / 2) {
      auto larger = std::make_unique_for_overwrite<char[]>(2 * capacity_ + kSlack);
      std::memcpy(larger.get(), buffer_.get(), filled_);
      buffer_ = std::move(larger);
      capacity_ *= 2;
    }
    more();
    clear_slack();
    return keep;
  }

 private:
  // Past the text, so that a look one unit beyond a line's end reads a defined byte, and the
  // classification of the last 64 units (128 bytes) reads inside the buffer.
  static constexpr std::size_t kSlack = 128;

  bool more() {
    const std::size_t got = read_(buffer_.get() + filled_, capacity_ - filled_);
    filled_ += got;
    total_ += got;
    at_end_ = got == 0;
    return got != 0;
  }
  void clear_slack() { std::memset(buffer_.get() + filled_, 0, kSlack); }

  const ReadBytes& read_;
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::size_t filled_ = 0;
  std::size_t total_ = 0;
  bool at_end_ = false;
};


// Checks every line of the file and builds only the keys the tree keeps (RegistryTree::kept), their
// values left encoded until read. Line numbers count from 1; positions are units of the buffer, the
// text starting at `start` (past a byte order mark).
template <typename Text>
class TextLoader {
 public:
  TextLoader(const std::string& path, ChunkReader& in, std::size_t start, ByteBlocks& store, RegistryTree& tree)
      : path_(path), in_(in), store_(store), tree_(tree), pos_(start) {
    sync();
    for (const auto& name : tree_.kept().value_names()) {
      std::string ascii(name.begin(), name.end());
      // Without escapes, so that a name spelt as kept is the kept name.
      if (std::u16string(ascii.begin(), ascii.end()) != name || ascii.find('\\') != std::string::npos) break;
      std::string spelt;  // as the text's own units spell it
      for (char c : ascii) {
        spelt.push_back(c);
        if (Text::kWidth == 2) spelt.push_back('\0');
      }
      kept_ascii_.push_back(std::move(ascii));
      kept_spelt_.push_back(std::move(spelt));
    }
    if (kept_ascii_.size() != tree_.kept().value_names().size()) {  // compared decoded, then
      kept_ascii_.clear();
      kept_spelt_.clear();
    }
    for (std::size_t k = 0; k < kept_ascii_.size(); ++k) {
      const std::size_t n = kept_ascii_[k].size();
      (n < kByLength ? kept_of_length_[n] : kept_long_).push_back(k);
    }
  }

  RegistryTextFormat run() {
    std::size_t b = 0, e = 0;
    next_line(b, e);
    detect_format(b, e);
    // The order a program sees: Wine's server keeps subkeys by lower-cased name, Windows by upper-cased.
    tree_.set_order(wine_ ? NameOrder::Downcased : NameOrder::Upcased);
    while (true) {
      if (in_key_) simple_lines();
      if (!next_line(b, e)) break;
      parse_line(b, e);
    }
    if (!wine_ && machine_keys_ == 0 && other_root_line_ != 0)
      error_here(other_root_line_,
                 "no key of HKEY_LOCAL_MACHINE, only keys of another root: not the machine's registry; pass an "
                 "export of the machine's uninstall key instead (reg export HKLM\\" + std::string(kUninstallRoot) +
                     " FILE)");
    return format_;
  }

 private:
  char16_t at(std::size_t i) const { return Text::at(p_, i); }

  void sync() {
    p_ = in_.data();
    n_ = in_.filled() / Text::kWidth;
    classes_.classify(p_, n_, Text::kWidth);
    odd_at_ = 0;  // sought again from the next line on
    if (Text::kWidth == 2 && in_.at_end() && in_.filled() % 2 != 0)
      fail(ErrorKind::NotWellFormed, path_ + ": offset " + std::to_string(in_.total() - 1) +
                                         ": the file ends inside a UTF-16 character (truncated?)");
  }

  // What the text holds that no line can: bytes that are not UTF-8 come first, then NUL characters,
  // wherever they are; only then the first line that does not read. The lines before the current one
  // were checked as they were read; the rest of the file is read here, from the current line on.
  void fail_on_encoding() {
    hold_ = kNoMatch;
    pos_ = line_b_;
    done_ = false;
    std::size_t utf8_line = 0, nul_line = 0;
    std::size_t b = 0, e = 0;
    for (std::size_t line = line_no_;; ++line) {
      bool nul = false, high = false;
      if (!scan_line(b, e, nul, high)) break;
      if (utf8_line == 0 && high && !valid_utf8(b, e)) utf8_line = line;
      if (nul_line == 0 && nul) nul_line = line;
    }
    if (utf8_line != 0) error_here(utf8_line, "not valid UTF-8");
    if (nul_line != 0) error_here(nul_line, "NUL character in the text");
  }

  bool valid_utf8(std::size_t b, std::size_t e) const {
    if constexpr (checks_utf8<Text>())
      return utf8_to_utf16_keeping_lone_surrogates(std::string_view(p_ + b, e - b)).has_value();
    else
      return true;
  }

  [[noreturn]] void error_here(std::size_t line, const std::string& what) const {
    fail(ErrorKind::NotWellFormed, path_ + ":" + std::to_string(line) + ": " + what);
  }
  [[noreturn]] void error_at(std::size_t line, const std::string& what) {
    fail_on_encoding();
    error_here(line, what);
  }
  [[noreturn]] void error(const std::string& what) { error_at(line_no_, what); }

  // The next line [b, e) as it stands, its line break left out, read in when the buffer does not hold
  // it whole (the line break that ends the file ends its last line); false past the last line.
  bool scan_line(std::size_t& b, std::size_t& e, bool& nul, bool& high) {
    if (done_) return false;
    b = pos_;
    std::size_t from = pos_;
    while (true) {
      bool odd = false;
      e = classes_.line_end(from, n_, odd);
      if (odd) Text::odd_units(p_, from, e, nul, high);
      if (e + 1 < n_ || in_.at_end()) break;  // a line break with text after it, or the file's end
      read_on(b, e);
      from = e;  // on from where the scan stopped
    }
    if (e + 1 >= n_) done_ = true;
    pos_ = e + 1;
    return true;
  }

  // Reads the next chunk behind the line [b, e) being scanned (or behind hold_), which move with the text.
  // Out of the line's way: once a chunk, not once a line.
  [[gnu::noinline]] void read_on(std::size_t& b, std::size_t& e) {
    const std::size_t keep = hold_ != kNoMatch ? hold_ : b;
    const std::size_t moved = in_.refill(keep * Text::kWidth) / Text::kWidth;
    sync();
    moved_ += moved;
    b -= moved;
    e -= moved;
    if (hold_ != kNoMatch) hold_ -= moved;
  }

  // The next line [b, e) without its line break and a CR before it; false past the last line.
  bool next_line(std::size_t& b, std::size_t& e) {
    bool nul = false, high = false;
    if (!scan_line(b, e, nul, high)) return false;
    ++line_no_;
    line_b_ = b;
    if (nul || (high && !valid_utf8(b, e))) {
      fail_on_encoding();
      error_here(line_no_, "not valid text");  // not reached: the scan above names the fault
    }
    if (e > b && at(e - 1) == u'\r') --e;
    line_ascii_ = Text::kReportsHigh && !high;
    return true;
  }

  // [b, e) of the current line into `out`: a line known to be ASCII widens unit by unit, unscanned.
  void decode_into(std::u16string& out, std::size_t b, std::size_t e) const {
    if (!line_ascii_) return Text::decode_into(out, p_, b, e);
    out.resize(e - b);
    for (std::size_t i = b; i < e; ++i) out[i - b] = at(i);
  }

  bool is_ascii_line(std::size_t b, std::size_t e, std::string_view ascii) const {
    if (e - b != ascii.size()) return false;
    for (std::size_t i = 0; i < ascii.size(); ++i)
      if (at(b + i) != static_cast<unsigned char>(ascii[i])) return false;
    return true;
  }

  void detect_format(std::size_t b, std::size_t e) {
    if (b == e && done_) fail(ErrorKind::NotWellFormed, path_ + ": empty file, not a registry file");
    if (is_ascii_line(b, e, kWineHeader)) {
      format_ = RegistryTextFormat::WineSystemReg;
    } else if (is_ascii_line(b, e, kExport5Header)) {
      format_ = RegistryTextFormat::RegExport5;
    } else if (is_ascii_line(b, e, kRegedit4Header)) {
      format_ = RegistryTextFormat::Regedit4;
    } else {
      error("not a registry file: the first line is neither \"WINE REGISTRY Version 2\", \"Windows Registry "
            "Editor Version 5.00\" nor \"REGEDIT4\"");
    }
    wine_ = format_ == RegistryTextFormat::WineSystemReg;
  }

  static constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);

  // Where `word` (ASCII, in any case as the registry compares) ends when it starts at i. The
  // registry's case pairs keep ASCII to itself, so a unit above 0x7F (or a byte of a longer UTF-8
  // sequence) matches no letter of a word, and each letter takes one position.
  std::size_t keyword(std::size_t i, std::size_t e, std::string_view word) const {
    for (char c : word) {
      if (i >= e) return kNoMatch;
      const char16_t u = at(i);
      if (u >= 0x80 || registry_upcase(u) != registry_upcase(static_cast<char16_t>(c))) return kNoMatch;
      ++i;
    }
    return i;
  }

  // A quoted text from i (its opening quote): [b, e) is what lies between the quotes; i ends past them.
  // True when the text is plain: no escape, and ASCII as far as the line's scan knows; `had_escape`
  // says whether it held an escape.
  bool quoted(std::size_t& i, std::size_t e, const char* what, std::size_t& qb, std::size_t& qe,
              bool* had_escape = nullptr) {
    if (i >= e || at(i) != u'"') error(std::string("expected a quoted ") + what);
    qb = ++i;
    bool escaped = false;
    while (true) {
      i = classes_.quote_or_backslash(i, e);
      if (i >= e) break;
      const char16_t c = at(i);
      if (c == u'"') {
        qe = i++;
        if (had_escape) *had_escape = escaped;
        return line_ascii_ && !escaped;
      }
      escaped = escaped || c == u'\\';
      i += c == u'\\' ? 2 : 1;
    }
    error(std::string("unterminated ") + what + " (missing closing quote)");
  }

  void expect_end(std::size_t i, std::size_t e) {
    while (i < e && is_blank(at(i))) ++i;
    if (i < e) error("unexpected text after the value");
  }

  std::uint32_t type_number(std::size_t& i, std::size_t e) {
    // "(N)" with N in hex, as in hex(2): or Wine's str(2):
    std::size_t close = i;
    while (close < e && at(close) != u')') ++close;
    if (close == e || close == i + 1 || close - i - 1 > 8) error("bad value type in ( )");
    std::uint32_t type = 0;
    for (std::size_t k = i + 1; k < close; ++k) {
      const int d = hex_digit(at(k));
      if (d < 0) error("bad value type in ( )");
      type = type * 16 + static_cast<std::uint32_t>(d);
    }
    i = close + 1;
    return type;
  }

  // A comma-separated list of two-digit hex bytes; a line ending in a backslash goes on in the next.
  // Returns where the list ends (the end of its last line).
  std::size_t hex_list(std::size_t i, std::size_t e) {
    const std::size_t start_line = line_no_;
    bool after_byte = false;  // a comma must come before the next byte
    while (true) {
      bool continued = false;
      while (i < e) {
        const char16_t c = at(i);
        if (is_blank(c)) {
          ++i;
        } else if (c == u'\\') {
          std::size_t j = i + 1;
          while (j < e && is_blank(at(j))) ++j;
          if (j != e) error("backslash inside a hex list");
          continued = true;
          break;
        } else if (!after_byte && i + 2 < e && at(i + 2) == u',' && hex_digit(c) >= 0 && hex_digit(at(i + 1)) >= 0) {
          i += 3;  // a byte and its comma, as nearly all of a list is
        } else if (c == u',' && after_byte) {
          after_byte = false;
          ++i;
        } else if (!after_byte && hex_digit(c) >= 0 && i + 1 < e && hex_digit(at(i + 1)) >= 0) {
          after_byte = true;
          i += 2;
        } else {
          error("bad hex list (expected two hex digits per byte, separated by commas)");
        }
      }
      if (!continued) return e;
      if (!next_line(i, e)) error_at(start_line, "the file ends inside a value continued with a backslash (truncated?)");
    }
  }

  void parse_line(std::size_t b, std::size_t e) {
    std::size_t i = b;
    while (i < e && is_blank(at(i))) ++i;
    if (wine_ && at(i) == u';') {
      check_relative_to(i, e);
      return;
    }
    if (i == e || at(i) == u';') return;
    if (wine_ && at(i) == u'#') {  // #arch=, #time=, #class=, #link
      if (i + 1 < e && registry_upcase(at(i + 1)) == u'A') {  // only #arch= says anything here
        if (keyword(i, e, "#arch=win32") == e) tree_.set_32_bit_system(true);
        if (keyword(i, e, "#arch=win64") == e) tree_.set_32_bit_system(false);
      }
      return;
    }
    if (at(i) == u'[') {
      parse_key(i, e);
      return;
    }
    if (at(i) == u'"' && in_key_ && simple_text_value(i, e)) return;
    parse_value(i, e);
  }

  // Wine names the root its keys are relative to; only the machine's registry holds installed products.
  void check_relative_to(std::size_t i, std::size_t e) {
    const std::size_t after = keyword(i, e, ";; All keys relative to ");
    if (after == kNoMatch) return;
    std::size_t end = e;
    while (end > after && is_blank(at(end - 1))) --end;
    // Wine writes "REGISTRY\\Machine" now and wrote "\\Machine" before.
    std::size_t root = after;
    if (const std::size_t past = keyword(after, end, "REGISTRY"); past != kNoMatch) root = past;
    if (keyword(root, end, "\\\\Machine") == end) return;
    if (keyword(root, end, "\\\\User") != kNoMatch)
      error("a Wine user.reg (the keys of a user, not of the machine): pass the prefix's system.reg instead");
    error("not the machine's registry (its keys are not relative to \\Machine): pass the prefix's system.reg instead");
  }

  // Keys come in runs below one parent (thousands of products below Uninstall, of classes below
  // CLSID): a key whose text up to its last separator is that of the key before has the same parent,
  // which is then neither decoded nor looked up again. Only the parent's place is remembered: a
  // dropped one drops the key, one inside a kept subtree keeps it; one on the way decides nothing.
  struct Parent {
    bool valid = false;
    std::size_t n = 0;             // its text's length in units; the text is parent_text_
    std::size_t depth = 0;         // its parts below HKLM
    RegistryNode* node = nullptr;  // inside a kept subtree; null when dropped
    bool machine = true;           // an export: the root is HKEY_LOCAL_MACHINE
  };

  // The parent of the key [b, b + n), its text copied: the chunk that held it may be gone by the next key.
  void set_parent(std::size_t b, std::size_t n, std::size_t depth, RegistryNode* node, bool machine) {
    parent_ = {true, n, depth, node, machine};
    parent_text_.assign(p_ + b * Text::kWidth, n * Text::kWidth);
  }

  // The key [name_b, name_e) below the parent of the key before, when its text [b, sep) is that
  // parent's; false when the key is to be read the long way. `known`: the caller found the text to be
  // the parent's and the name plain.
  bool sibling_key(std::size_t b, std::size_t sep, std::size_t name_b, std::size_t name_e, bool known = false) {
    if (!known && (!parent_.valid || sep - b != parent_.n || std::memcmp(p_ + b * Text::kWidth, parent_text_.data(), parent_.n * Text::kWidth) != 0)) return false;
    if (name_b >= name_e) return false;
    if (wine_ && !known && !plain_name(name_b, name_e)) return false;
    if (parent_.depth + 1 > RegistryTree::kMaxDepth)
      error("key nested deeper than " + std::to_string(RegistryTree::kMaxDepth) + " levels");
    in_key_ = true;
    current_ = nullptr;
    if (!wine_) {
      if (parent_.machine) ++machine_keys_;
      else if (other_root_line_ == 0) other_root_line_ = line_no_;
    }
    if (!parent_.node) return true;  // dropped unread
    decode_into(path_units_, name_b, name_e);
    chain_.resize(parent_.depth);
    chain_.push_back(current_ = &parent_.node->ensure_child(path_units_));
    return true;
  }

  // A last part without escapes: what follows the separator is the part, unit for unit.
  bool plain_name(std::size_t b, std::size_t e) const {
    for (std::size_t k = b; k < e; ++k)
      if (at(k) == u'\\') return false;
    return true;
  }

  // Wine: a key whose only escapes are separators has for parts the runs between them, which on an
  // ASCII line are their own units. Such a key outside every kept subtree (most of a prefix's
  // system.reg: classes, services) is dropped here, its parts compared where they lie, never decoded
  // nor split. False when the key is to be read the long way, which also names any fault.
  bool dropped_as_it_lies(std::size_t b, std::size_t end, std::size_t sep) {
    if (!line_ascii_) return false;
    part_spans_.clear();
    std::size_t from = b;
    for (std::size_t s : separators_) {
      if (s > from) part_spans_.emplace_back(from, s);
      from = s + 2;
    }
    if (end > from) part_spans_.emplace_back(from, end);
    const std::size_t n = part_spans_.size();
    if (n > RegistryTree::kMaxDepth) return false;
    const auto same = [&](std::size_t k, std::u16string_view part) {
      const auto [pb, pe] = part_spans_[k];
      if (pe - pb != part.size()) return false;
      for (std::size_t u = 0; u < part.size(); ++u)
        if (at(pb + u) != part[u] && registry_upcase(at(pb + u)) != registry_upcase(part[u])) return false;
      return true;
    };
    const KeptSubtrees& kept = tree_.kept();
    if (kept.place_by(n, same) != KeptSubtrees::Place::Dropped) return false;
    in_key_ = true;
    current_ = nullptr;
    parent_.valid = false;
    remember_dropped(b, end, n);
    // As the long way has it: the parent's text names the parent when the last part is all that follows
    // the last separator.
    if (sep != kNoMatch && n >= 2 && sep + 2 < end && kept.place_by(n - 1, same) == KeptSubtrees::Place::Dropped)
      set_parent(b, sep - b, n - 1, nullptr, true);
    return true;
  }

  // Wine: the key [b, ...] below the last key dropped as it lay, whose text [b, s) is that key's and is
  // followed by a separator at s. Below a dropped key every key is dropped: this one is, unread, when
  // its only escapes are separators. False when it is to be read the long way, which also names any fault.
  bool dropped_below(std::size_t b, std::size_t s, std::size_t e) {
    std::size_t depth = dropped_.depth, sep = s, j = s;
    while (true) {  // j stands at a separator
      const std::size_t from = j + 2;
      j = Text::find_either(p_, from, e, u']', u'\\');
      if (j >= e) return false;
      if (j > from) ++depth;  // empty parts are no keys
      if (at(j) == u']') break;
      if (at(j + 1) != u'\\') return false;
      sep = j;
    }
    if (depth == dropped_.depth || depth > RegistryTree::kMaxDepth) return false;
    in_key_ = true;
    current_ = nullptr;
    parent_.valid = false;
    if (sep + 2 < j) set_parent(b, sep - b, depth - 1, nullptr, true);  // as dropped_as_it_lies has it
    remember_dropped(b, j, depth);
    return true;
  }

  // The text from b (of a key line ending at e) is `key`'s, `text`, then a separator and more.
  bool begins_below(std::size_t b, std::size_t e, const Parent& key, const std::string& text) const {
    return key.valid && b + key.n + 2 < e && at(b + key.n) == u'\\' && at(b + key.n + 1) == u'\\' &&
           std::memcmp(p_ + b * Text::kWidth, text.data(), key.n * Text::kWidth) == 0;
  }

  // The key [b, end) of `depth` parts, dropped: the keys below it are dropped too.
  void remember_dropped(std::size_t b, std::size_t end, std::size_t depth) {
    dropped_ = {true, end - b, depth, nullptr, true};
    dropped_text_.assign(p_ + b * Text::kWidth, (end - b) * Text::kWidth);
  }

  void parse_key(std::size_t i, std::size_t e) {
    bool remove = false;
    bool keep = true;
    std::size_t sep = kNoMatch;  // where the text of the key's parent ends
    if (wine_) {
      // Most keys follow a sibling: the parent's text, a separator, then a name without escapes.
      if (begins_below(i + 1, e, parent_, parent_text_)) {
        const std::size_t s = i + 1 + parent_.n;
        const std::size_t end = Text::find_either(p_, s + 2, e, u']', u'\\');
        if (end < e && at(end) == u']' && sibling_key(i + 1, s, s + 2, end, true)) return;
      }
      if (line_ascii_ && begins_below(i + 1, e, dropped_, dropped_text_) && dropped_below(i + 1, i + 1 + dropped_.n, e))
        return;
      std::size_t j = i + 1;
      bool only_separators = true;  // every escape is "\\\\", the separator
      separators_.clear();
      while ((j = Text::find_either(p_, j, e, u']', u'\\')) < e && at(j) != u']') {
        if (j + 1 < e && at(j + 1) == u'\\') {
          sep = j;
          separators_.push_back(j);
        } else {
          only_separators = false;
        }
        j += 2;  // an escape and what it escapes
      }
      if (j >= e) error("unterminated key name (missing ])");
      if (sep != kNoMatch && sibling_key(i + 1, sep, sep + 2, j)) return;
      if (only_separators && dropped_as_it_lies(i + 1, j, sep)) return;
      text_into(i + 1, j, true, path_units_);
      if (sep != kNoMatch && !plain_name(sep + 2, j)) sep = kNoMatch;  // the parent is not what precedes it
    } else {
      // regedit does not escape key names and a name may hold ']': the name ends at the line's last ']'
      std::size_t end = e;
      while (end > i && is_blank(at(end - 1))) --end;
      if (end == i + 1 || at(end - 1) != u']') error("unterminated key name (missing ])");
      if (at(i + 1) != u'-') {
        for (std::size_t k = end - 1; k > i + 1 && sep == kNoMatch; --k)
          if (at(k - 1) == u'\\') sep = k - 1;
        if (sep != kNoMatch && sibling_key(i + 1, sep, sep + 1, end - 1)) return;
      }
      decode_into(path_units_, i + 1, end - 1);
      std::u16string_view path = path_units_;
      if (!path.empty() && path[0] == u'-') {
        remove = true;
        path.remove_prefix(1);
      }
      const auto root_end = path.find(u'\\');
      const std::u16string_view root = path.substr(0, root_end);
      path = root_end == std::u16string_view::npos ? std::u16string_view() : path.substr(root_end + 1);
      auto is = [&](std::u16string_view name) { return same_registry_name(root, name); };
      if (is(u"HKEY_LOCAL_MACHINE") || is(u"HKLM")) {
        keep = true;
        ++machine_keys_;
      } else if (is(u"HKEY_CURRENT_USER") || is(u"HKEY_CLASSES_ROOT") || is(u"HKEY_USERS") ||
                 is(u"HKEY_CURRENT_CONFIG") || is(u"HKEY_PERFORMANCE_DATA") || is(u"HKEY_DYN_DATA") || is(u"HKCU") ||
                 is(u"HKCR") || is(u"HKU") || is(u"HKCC")) {
        keep = false;
        if (other_root_line_ == 0) other_root_line_ = line_no_;
      } else {
        error("unknown root key (expected HKEY_LOCAL_MACHINE or another HKEY_ name)");
      }
      path_units_.erase(0, path.empty() ? path_units_.size() : static_cast<std::size_t>(path.data() - path_units_.data()));
    }
    in_key_ = true;
    current_ = nullptr;
    parent_.valid = false;
    if (remove) {
      if (keep) tree_.remove_path(path_units_);
      chain_.clear();
      return;
    }
    if (!keep) {  // another root: nothing below it is kept
      if (sep != kNoMatch) set_parent(i + 1, sep - (i + 1), 0, nullptr, false);
      return;
    }
    split_registry_path(path_units_, parts_);
    if (parts_.size() > RegistryTree::kMaxDepth)
      error("key nested deeper than " + std::to_string(RegistryTree::kMaxDepth) + " levels");
    const auto place = tree_.kept().place(parts_, parts_.size());
    const auto parent_place = parts_.empty() ? KeptSubtrees::Place::OnTheWay : tree_.kept().place(parts_, parts_.size() - 1);
    // The parent's text is known to name the parent only when the key's last part is all of what
    // follows the last separator, as when no part is empty.
    const bool parent_known = sep != kNoMatch && parts_.size() >= 2 && !path_units_.empty() && path_units_.back() != u'\\';
    if (place == KeptSubtrees::Place::Dropped) {
      if (parent_known && parent_place == KeptSubtrees::Place::Dropped)
        set_parent(i + 1, sep - (i + 1), parts_.size() - 1, nullptr, true);
      return;
    }
    // Consecutive keys share most of their path: walk the part they share from the last one.
    RegistryNode* node = &tree_.local_machine();
    std::size_t k = 0;
    while (k < parts_.size() && k < chain_.size() && same_registry_name(chain_[k]->name(), parts_[k])) node = chain_[k++];
    chain_.resize(k);
    for (; k < parts_.size(); ++k) chain_.push_back(node = &node->ensure_child(parts_[k]));
    current_ = node;
    if (parent_known && parent_place == KeptSubtrees::Place::Inside)
      set_parent(i + 1, sep - (i + 1), parts_.size() - 1, chain_[parts_.size() - 2], true);
  }

  // The text of [b, e), unescaped, into `out`; line after line, the buffers keep their room.
  void text_into(std::size_t b, std::size_t e, bool wine, std::u16string& out) {
    decode_into(raw_, b, e);
    if (raw_.find(u'\\') == std::u16string::npos)
      std::swap(out, raw_);
    else
      unescape_into(raw_, wine, out);
  }

  // Whether the current key builds the value named by [b, e); when it does, the name is value_name_.
  // A name shorter in the text than any kept name is dropped unread: escapes and UTF-8 only shorten.
  // `plain` says the name is known to be ASCII without escapes, `escaped` that it holds an escape.
  bool keeps_value_named(std::size_t b, std::size_t e, bool plain, bool escaped) {
    const KeptSubtrees& kept = tree_.kept();
    if (!current_ || e - b < kept.shortest_value_name()) return false;
    // A name without escapes is then as long as it reads (in a byte text, when it is also ASCII).
    const bool unescaped = Text::kLengthsFirst ? !escaped : plain;
    if (unescaped && !kept.may_keep_length(e - b)) return false;
    return keeps_value_read(b, e, plain, unescaped);
  }

  // The rest of keeps_value_named, for the few names its first checks leave: the name is read.
  [[gnu::noinline]] bool keeps_value_read(std::size_t b, std::size_t e, bool plain, bool unescaped) {
    const KeptSubtrees& kept = tree_.kept();
    if (!kept.keeps_every_value() && !kept_ascii_.empty()) {
      const std::vector<std::size_t>& candidates = e - b < kByLength ? kept_of_length_[e - b] : kept_long_;
      // Spelt as kept, as nearly every kept name is: those units are the kept name's, whatever the
      // line's scan knows of them.
      for (const std::size_t k : candidates) {
        if (kept_ascii_[k].size() == e - b && same_bytes(p_ + b * Text::kWidth, kept_spelt_[k])) {
          value_name_ = kept.value_names()[k];
          return true;
        }
      }
      // A name of plain ASCII is its own units: compared where it lies, decoded only when kept. Its
      // length alone sets most names apart. A name without escapes that is not plain ASCII is its own
      // units too, and no unit above 0x7F is the same registry name as an ASCII letter: it is compared
      // the same way, to no match.
      if (!plain && !unescaped) {
        plain = true;
        for (std::size_t i = b; i < e && plain; ++i) plain = at(i) < 0x80 && at(i) != u'\\';
      }
      if (plain || unescaped) {
        for (const std::size_t k : candidates) {
          const std::string& name = kept_ascii_[k];
          if (name.size() == e - b && same_ascii_name(b, name)) {
            name_.resize(e - b);
            for (std::size_t i = b; i < e; ++i) name_[i - b] = at(i);
            value_name_ = name_;
            return true;
          }
        }
        return false;
      }
    }
    text_into(b, e, wine_, name_);
    value_name_ = name_;
    return kept.keeps_value(name_);
  }

  // The bytes from p are `bytes`; eight at a time, the last eight read again where they overlap.
  static bool same_bytes(const char* p, const std::string& bytes) {
    const std::size_t n = bytes.size();
    if (n < 8) return std::memcmp(p, bytes.data(), n) == 0;
    const auto word = [](const char* at) {
      std::uint64_t w;
      std::memcpy(&w, at, sizeof w);
      return w;
    };
    for (std::size_t k = 0; k + 8 < n; k += 8)
      if (word(p + k) != word(bytes.data() + k)) return false;
    return word(p + n - 8) == word(bytes.data() + n - 8);
  }

  // [b, b + name.size()) is `name` (ASCII) as the registry compares names, in any case.
  bool same_ascii_name(std::size_t b, const std::string& name) const {
    for (std::size_t k = 0; k < name.size(); ++k)
      if (registry_upcase(at(b + k)) != registry_upcase(static_cast<unsigned char>(name[k]))) return false;
    return true;
  }

  void parse_value(std::size_t i, std::size_t e) {
    if (!in_key_) error("value outside any key (a [key] line must come first)");
    std::size_t nb = 0, ne = 0;
    bool plain_name = true;  // the default value's empty name
    bool name_escaped = false;
    if (at(i) == u'@') {
      ++i;
    } else if (at(i) == u'"') {
      plain_name = quoted(i, e, "value name", nb, ne, Text::kLengthsFirst ? &name_escaped : nullptr);
    } else {
      error("expected a key in [ ], a value name in quotes, or @");
    }
    while (i < e && is_blank(at(i))) ++i;
    if (i >= e || at(i) != u'=') error("missing '=' after the value name");
    ++i;
    while (i < e && is_blank(at(i))) ++i;

    if (!wine_ && i < e && at(i) == u'-') {
      expect_end(i + 1, e);
      if (keeps_value_named(nb, ne, plain_name, name_escaped)) current_->remove_value(value_name_);
      return;
    }
    std::uint32_t type = 0;
    std::string dword;
    std::size_t db = 0, de = 0;
    std::uint32_t form = wine_ ? kWineEscapes : 0;
    std::size_t after = 0;
    if (i < e && at(i) == u'"') {
      if (quoted(i, e, "string", db, de)) form |= kPlainText;
      expect_end(i, e);
      type = kRegSz;
      form |= kQuotedText;
    } else if (wine_ && (after = keyword(i, e, "str(")) != kNoMatch) {
      i = after - 1;
      type = type_number(i, e);
      if (i >= e || at(i) != u':') error("missing ':' after str( )");
      ++i;
      if (quoted(i, e, "string", db, de)) form |= kPlainText;
      expect_end(i, e);
      form |= kQuotedText;
    } else if ((after = keyword(i, e, "dword:")) != kNoMatch) {
      i = after;
      std::uint32_t d = 0;
      std::size_t digits = 0;
      for (; i < e && hex_digit(at(i)) >= 0; ++i, ++digits) d = d * 16 + hex_digit(at(i));
      if (digits == 0 || digits > 8) error("bad dword (expected 1 to 8 hex digits)");
      expect_end(i, e);
      type = kRegDword;
      dword = dword_bytes(d);
    } else if ((after = keyword(i, e, "hex")) != kNoMatch) {
      i = after;
      type = kRegBinary;
      if (i < e && at(i) == u'(') type = type_number(i, e);
      if (i >= e || at(i) != u':') error("missing ':' after hex");
      // The value's first line stays in the buffer while its continued lines are read in behind it.
      hold_ = line_b_;
      const std::size_t moved_before = moved_;
      de = hex_list(i + 1, e);
      hold_ = kNoMatch;
      const std::size_t moved = moved_ - moved_before;
      db = i + 1 - moved;
      nb -= moved;
      ne -= moved;
      form |= kHexList;
      const bool text_type = type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
      if (format_ == RegistryTextFormat::Regedit4 && text_type) form |= kAnsiText;
    } else {
      error("unknown kind of value data (expected \"text\", dword:, hex:" + std::string(wine_ ? ", str(N):" : "") +
            (wine_ ? "" : " or -") + ")");
    }
    if (!keeps_value_named(nb, ne, plain_name, name_escaped)) return;
    set_value(type, std::move(dword), form, db, de);
  }

  // The value named value_name_ in the current key, its data [db, de) of the line left encoded.
  void set_value(std::uint32_t type, std::string dword, std::uint32_t form, std::size_t db, std::size_t de) {
    EncodedData encoded;
    if (form & (kQuotedText | kHexList))
      encoded = {&decode_data<Text>, &write_data<Text>, store_.copy(p_ + db * Text::kWidth, (de - db) * Text::kWidth),
                 de - db, form};
    current_->set_value(value_name_, type, encoded, std::move(dword));
  }

  // The line from i is "name"="text", the name without escapes and nothing around the '=', as nearly
  // every value line is: read by its quotes and backslashes alone, to the same value (or none) as
  // parse_value. False for any other line, which parse_value then reads.
  bool simple_text_value(std::size_t i, std::size_t e) {
    const std::size_t q = classes_.quote_or_backslash(i + 1, e);
    if (q + 3 >= e || at(q) != u'"' || at(q + 1) != u'=' || at(q + 2) != u'"' || at(e - 1) != u'"') return false;
    bool escaped = false;
    std::size_t j = q + 3;
    while ((j = classes_.quote_or_backslash(j, e)) < e && at(j) == u'\\') {
      escaped = true;
      j += 2;  // the backslash and what it escapes
    }
    if (j != e - 1) return false;
    if (keeps_value_named(i + 1, q, line_ascii_, false))
      set_value(kRegSz, std::string(), (wine_ ? kWineEscapes : 0) | kQuotedText | (line_ascii_ && !escaped ? kPlainText : 0),
                q + 3, e - 1);
    return true;
  }

  // From pos_ on, the lines nearly every key holds, read from the marks alone (line breaks, quotes,
  // backslashes) to the same value, or none, as next_line and parse_line would: "name"="text" and
  // "name"=dword:N (or @= for the default value) with nothing around the '=' and a name without
  // escapes, blank lines, and Wine's #time= and #class= lines. The first line of any other shape, one
  // with a unit that needs a closer look, or one that ends the buffer's text, is left to them.
  void simple_lines() {
    if (done_) return;
    std::size_t i = pos_;
    while (true) {
      const char16_t c = at(i);
      std::size_t e = 0;  // the line break that ends the line
      std::size_t q = 0, j = 0;  // where the name ends; the text's closing quote
      bool escaped = false;
      std::uint32_t dword = 0;
      enum { Quoted, Dword, Bare } kind = Bare;
      if (c == u'"' || (c == u'@' && at(i + 1) == u'=')) {
        // The default value's name is empty: it "ends" where the line starts, as a quote would.
        q = c == u'"' ? classes_.next_mark(i + 1) : i;
        if (at(q) != c || at(q + 1) != u'=') break;
        if (at(q + 2) == u'"') {
          j = classes_.next_mark(q + 3);  // q + 2 holds a quote, so it is before the text's end
          while (at(j) == u'\\' && j + 1 < n_ && at(j + 1) != u'\n' && at(j + 1) != u'\r') {
            escaped = true;
            j = classes_.next_mark(j + 2);  // past the backslash and what it escapes
          }
          if (j >= n_ || at(j) != u'"') break;
          e = j + 1;
          kind = Quoted;
        } else if (at(q + 2) == u'd' && at(q + 3) == u'w' && at(q + 4) == u'o' && at(q + 5) == u'r' &&
                   at(q + 6) == u'd' && at(q + 7) == u':') {
          e = q + 8;
          for (; e < q + 16 && hex_digit(at(e)) >= 0; ++e) dword = dword * 16 + static_cast<std::uint32_t>(hex_digit(at(e)));
          if (e == q + 8 || hex_digit(at(e)) >= 0) break;  // none, or more than eight: the long way names it
          kind = Dword;
        } else {
          break;
        }
        if (at(e) == u'\r') ++e;
        if (at(e) != u'\n') break;
      } else if (c == u'\n' || (c == u'\r' && at(i + 1) == u'\n')) {
        e = c == u'\n' ? i : i + 1;
      } else if (c == u'#' && wine_ && at(i + 1) != u'a' && at(i + 1) != u'A') {
        bool odd = false;
        e = classes_.line_end(i, n_, odd);  // a quote in #class="..." is no mark of its own
      } else {
        break;
      }
      if (e + 1 >= n_) break;
      if (odd_at_ < i) odd_at_ = classes_.next_odd(i, n_);
      if (odd_at_ < e) break;
      ++line_no_;
      line_ascii_ = Text::kReportsHigh;
      if (kind != Bare && keeps_value_named(i + 1, c == u'"' ? q : i + 1, line_ascii_, false)) {
        if (kind == Quoted) {
          set_value(kRegSz, std::string(),
                    (wine_ ? kWineEscapes : 0) | kQuotedText | (line_ascii_ && !escaped ? kPlainText : 0), q + 3, j);
        } else {
          set_value(kRegDword, dword_bytes(dword), wine_ ? kWineEscapes : 0, 0, 0);
        }
      }
      i = e + 1;
    }
    pos_ = i;
  }

  const std::string& path_;
  ChunkReader& in_;
  ByteBlocks& store_;
  RegistryTree& tree_;
  const char* p_ = nullptr;
  std::size_t n_ = 0;  // units in the buffer
  UnitClasses classes_;  // of the buffer's units, after each read
  std::size_t pos_;
  std::size_t odd_at_ = 0;        // a unit that needs a closer look, the first from where it was sought
  std::size_t line_b_ = 0;        // where the current line starts
  std::size_t hold_ = kNoMatch;   // when set, where the buffer's kept text starts instead
  std::size_t moved_ = 0;         // how far the buffer's text has moved in all
  bool done_ = false;
  std::size_t line_no_ = 0;
  RegistryTextFormat format_ = RegistryTextFormat::WineSystemReg;
  bool wine_ = false;
  bool in_key_ = false;
  bool line_ascii_ = false;  // the current line holds no byte above 0x7F (known for byte texts only)
  std::vector<std::string> kept_ascii_;  // the kept value names, when they are all ASCII
  std::vector<std::string> kept_spelt_;  // the same in the text's own units
  static constexpr std::size_t kByLength = 64;
  std::array<std::vector<std::size_t>, kByLength> kept_of_length_;  // which of them are n units long
  std::vector<std::size_t> kept_long_;                              // and which are longer
  RegistryNode* current_ = nullptr;
  std::u16string path_units_;
  std::u16string raw_;   // a key path or value name as the text holds it, before unescaping
  std::u16string name_;  // the last value name read, when it is not a kept name's own spelling
  std::u16string_view value_name_;  // the last value name kept: name_, or a kept name
  std::vector<std::u16string_view> parts_;
  std::vector<RegistryNode*> chain_;  // the nodes of the last key built, from HKLM down
  Parent parent_;                     // the parent of the key before
  Parent dropped_;                    // Wine: the last key dropped as it lay (its node always null)
  std::string dropped_text_;
  std::vector<std::size_t> separators_;  // where a Wine key's separators stand, line after line
  std::vector<std::pair<std::size_t, std::size_t>> part_spans_;
  std::string parent_text_;
  std::size_t machine_keys_ = 0;
  std::size_t other_root_line_ = 0;  // the first key of another root than HKEY_LOCAL_MACHINE
};

}  // namespace

RegistryTextFormat load_registry_text(const std::string& path, const ReadBytes& read, RegistryTree& tree,
                                      std::size_t chunk) {
  ChunkReader in(read, chunk);
  auto store = std::make_shared<ByteBlocks>();
  const std::string_view head(in.data(), in.filled());
  RegistryTextFormat format;
  if (starts_with(head, "\xFF\xFE")) {
    format = TextLoader<Utf16Text>(path, in, 1, *store, tree).run();
  } else if (starts_with(head, kRegedit4Header)) {
    format = TextLoader<Cp1252Text>(path, in, 0, *store, tree).run();
  } else {
    const std::size_t bom = starts_with(head, "\xEF\xBB\xBF") ? 3 : 0;
    format = TextLoader<Utf8Text>(path, in, bom, *store, tree).run();
  }
  tree.keep_alive(std::move(store));  // the values still encoded point into it
  return format;
}

RegistryTextFormat load_registry_text(const std::string& path, std::string_view bytes, RegistryTree& tree,
                                      std::size_t chunk) {
  const ReadBytes read = [&bytes](char* data, std::size_t size) {
    size = std::min(size, bytes.size());
    if (size) std::memcpy(data, bytes.data(), size);
    bytes.remove_prefix(size);
    return size;
  };
  return load_registry_text(path, read, tree, chunk);
}

const char* registry_text_format_name(RegistryTextFormat format) {
  switch (format) {
    case RegistryTextFormat::WineSystemReg: return "Wine system.reg";
    case RegistryTextFormat::RegExport5: return "reg export 5.00";
    case RegistryTextFormat::Regedit4: return "REGEDIT4";
  }
  return "registry text";
}

}  // namespace quelvar
