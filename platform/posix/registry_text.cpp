/*
 * Parses registry text into a tree, in three formats told apart by their first line. The bytes are
 * first decoded to UTF-16 and cut into lines; the first line then fixes the format, and with it
 * the rules for escapes, key names and removals. The remaining lines are applied in order, a key
 * line setting the current key and the value lines after it filling that key. Errors name the path
 * and mostly the line, and what earlier lines did to the tree is not undone.
 */
#include "platform/posix/registry_text.h"

#include <optional>
#include <vector>

#include "component/error.h"
#include "uninstall/utf16.h"

namespace quelvar {

namespace {

constexpr std::string_view kWineHeader = "WINE REGISTRY Version 2";
constexpr std::string_view kExport5Header = "Windows Registry Editor Version 5.00";
constexpr std::string_view kRegedit4Header = "REGEDIT4";

// windows-1252 bytes 0x80..0x9F; the five unassigned bytes map to the code points of the same value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Bytes outside 0x80..0x9F keep their value: 0xE9 becomes U+00E9, while 0x80 goes through the
// table to U+20AC.
char16_t from_cp1252(unsigned char b) {
  return (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
}

std::u16string cp1252_to_units(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (char c : bytes) out.push_back(from_cp1252(static_cast<unsigned char>(c)));
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool starts_with(std::u16string_view s, std::string_view ascii) {
  if (s.size() < ascii.size()) return false;
  for (std::size_t i = 0; i < ascii.size(); ++i)
    if (s[i] != static_cast<char16_t>(ascii[i])) return false;
  return true;
}

// Both sides are folded, so "DWORD:" matches "dword:". A line too short for the word is a
// mismatch, which keeps the loop inside the line.
bool starts_with_ci(std::u16string_view s, std::size_t at, std::string_view ascii) {
  if (s.size() < at + ascii.size()) return false;
  for (std::size_t i = 0; i < ascii.size(); ++i)
    if (registry_upcase(s[at + i]) != registry_upcase(static_cast<char16_t>(ascii[i]))) return false;
  return true;
}

int hex_digit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

// One parser serves one run. It keeps a reference to the path and a view of the bytes, so both
// must outlive it.
class TextParser {
 public:
  TextParser(const std::string& path, std::string_view bytes, RegistryTree& tree)
      : path_(path), bytes_(bytes), tree_(tree) {}

  // The order matters: the format is read from the split lines, and the parsing of lines depends
  // on the format. The counter is a member because hex_bytes moves it over continuation lines; the
  // loop then resumes after the last one consumed.
  RegistryTextFormat run() {
    split_lines();
    detect_format();
    for (line_no_ = 2; line_no_ <= lines_.size(); ++line_no_) parse_line(lines_[line_no_ - 1]);
    return format_;
  }

 private:
  [[noreturn]] void error_at(std::size_t line, const std::string& what) const {
    fail(Error::Kind::Platform, path_ + ":" + std::to_string(line) + ": " + what);
  }
  [[noreturn]] void error(const std::string& what) const { error_at(line_no_, what); }

  // Leaves at least one line, possibly empty, in `lines_`, so detect_format can take the front
  // without a check.
  void split_lines() {
    std::u16string text;
    const auto b0 = bytes_.size() > 0 ? static_cast<unsigned char>(bytes_[0]) : 0;
    const auto b1 = bytes_.size() > 1 ? static_cast<unsigned char>(bytes_[1]) : 0;
    if (b0 == 0xFF && b1 == 0xFE) {
      // The mark and each unit take two bytes, so a whole file has an even size. With 7 bytes, the
      // message gives offset 6, the lone last byte.
      if (bytes_.size() % 2 != 0)
        fail(Error::Kind::Platform, path_ + ": offset " + std::to_string(bytes_.size() - 1) +
                                        ": the file ends inside a UTF-16 character (truncated?)");
      text = utf16le_to_units(bytes_.substr(2));
    } else if (starts_with(bytes_, kRegedit4Header)) {
      // Decided on the raw bytes, before the header line is checked in full. A REGEDIT4 header
      // behind a UTF-8 or UTF-16 mark is decoded by that mark instead.
      text = cp1252_to_units(bytes_);
    } else {
      std::string_view rest = starts_with(bytes_, "\xEF\xBB\xBF") ? bytes_.substr(3) : bytes_;
      std::size_t line = 1;
      while (true) {
        const auto nl = rest.find('\n');
        const auto piece = rest.substr(0, nl);
        // Decoding line by line lets the error name the line holding the bad bytes. The break is
        // put back by hand because the pieces exclude it.
        auto units = utf8_to_utf16(piece);
        if (!units) error_at(line, "not valid UTF-8");
        text += *units;
        if (nl == std::string_view::npos) break;
        text.push_back(u'\n');
        rest.remove_prefix(nl + 1);
        ++line;
      }
    }
    if (!text.empty() && text.back() == u'\n') text.pop_back();  // a last line break ends the last line
    std::size_t start = 0;
    while (true) {
      const auto nl = text.find(u'\n', start);
      std::u16string line = text.substr(start, nl == std::u16string::npos ? std::u16string::npos : nl - start);
      if (!line.empty() && line.back() == u'\r') line.pop_back();
      // The line is not stored yet, hence the + 1 for its number.
      if (line.find(u'\0') != std::u16string::npos) error_at(lines_.size() + 1, "NUL character in the text");
      lines_.push_back(std::move(line));
      if (nl == std::u16string::npos) break;
      start = nl + 1;
    }
  }

  void detect_format() {
    line_no_ = 1;
    const std::u16string& first = lines_.front();
    if (first.empty() && lines_.size() == 1) fail(Error::Kind::Platform, path_ + ": empty file, not a registry file");
    // Prefix plus equal length amounts to equality between UTF-16 and ASCII text, so trailing text
    // after the header is refused here, though looks_like_registry_text accepts it.
    if (starts_with(first, kWineHeader) && first.size() == kWineHeader.size()) {
      format_ = RegistryTextFormat::WineSystemReg;
    } else if (starts_with(first, kExport5Header) && first.size() == kExport5Header.size()) {
      format_ = RegistryTextFormat::RegExport5;
    } else if (starts_with(first, kRegedit4Header) && first.size() == kRegedit4Header.size()) {
      format_ = RegistryTextFormat::Regedit4;
    } else {
      error("not a registry file: the first line is neither \"WINE REGISTRY Version 2\", \"Windows Registry "
            "Editor Version 5.00\" nor \"REGEDIT4\"");
    }
    wine_ = format_ == RegistryTextFormat::WineSystemReg;
  }

  // Wine writes C-like escapes (\\ \" \n \t ... \xHHHH, octal); regedit escapes only \\ and \".
  // `stop` is the unescaped character that ends the text; 0 runs to the end of `s`.
  bool unescape(std::u16string_view s, std::size_t& i, char16_t stop, std::u16string& out) const {
    // `i` ends just past the stop character, ready for the caller to go on. A backslash that is
    // the last character of `s` is kept as it is.
    while (i < s.size()) {
      const char16_t c = s[i++];
      if (stop && c == stop) return true;
      if (c != u'\\' || i >= s.size()) {
        out.push_back(c);
        continue;
      }
      const char16_t e = s[i++];
      if (e == u'\\' || e == u'"') {
        out.push_back(e);
        continue;
      }
      // Any other pair stays whole in the regedit formats, so \n there is a backslash and an n.
      if (!wine_) {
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
          // Takes as many hex digits as follow, up to four: \x41 before a space is U+0041, but
          // \x41BC is the single unit U+41BC. With no digit, the x itself is kept.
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
            // Up to three octal digits: \101 goes 1, 8, 65, giving "A".
            for (int n = 1; n < 3 && i < s.size() && s[i] >= u'0' && s[i] <= u'7'; ++n) v = v * 8 + (s[i++] - u'0');
            out.push_back(static_cast<char16_t>(v));
          } else {
            out.push_back(e);
          }
      }
    }
    // Running out of text is a failure when a stop character was expected, which is how quoted
    // finds a missing closing quote.
    return stop == 0;
  }

  std::u16string quoted(std::u16string_view line, std::size_t& i, const char* what) const {
    std::u16string out;
    if (i >= line.size() || line[i] != u'"') error(std::string("expected a quoted ") + what);
    ++i;
    if (!unescape(line, i, u'"', out)) error(std::string("unterminated ") + what + " (missing closing quote)");
    return out;
  }

  void expect_end(std::u16string_view line, std::size_t i) const {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i < line.size()) error("unexpected text after the value");
  }

  std::uint32_t type_number(std::u16string_view line, std::size_t& i) const {
    // "(N)" with N in hex, as in hex(2): or Wine's str(2):
    const auto close = line.find(u')', i);
    // `i` stands on the opening bracket. At most 8 digits are let through, which is what 32 bits
    // hold; "(2)" gives type 2 and leaves `i` after the closing bracket.
    if (close == std::u16string_view::npos || close == i + 1 || close - i - 1 > 8) error("bad value type in ( )");
    std::uint32_t type = 0;
    for (std::size_t k = i + 1; k < close; ++k) {
      const int d = hex_digit(line[k]);
      if (d < 0) error("bad value type in ( )");
      type = type * 16 + static_cast<std::uint32_t>(d);
    }
    i = close + 1;
    return type;
  }

  // A comma-separated list of two-digit hex bytes; a line ending in a backslash goes on in the next.
  std::string hex_bytes(std::u16string_view first, std::size_t i) {
    std::string out;
    std::u16string_view line = first;
    // Kept because the counter moves on with each continuation; a truncated value is reported at
    // the line where it began.
    const std::size_t start_line = line_no_;
    // Outlives the line change: "01,\" then "02" is two bytes, as is "01\" then ",02", while "01\"
    // then "02" is an error. An empty list and a comma at the end are both accepted.
    bool after_byte = false;  // a comma must come before the next byte
    while (true) {
      bool continued = false;
      while (i < line.size()) {
        const char16_t c = line[i];
        if (is_blank(c)) {
          ++i;
        } else if (c == u'\\') {
          std::size_t j = i + 1;
          while (j < line.size() && is_blank(line[j])) ++j;
          if (j != line.size()) error("backslash inside a hex list");
          continued = true;
          break;
        } else if (c == u',' && after_byte) {
          after_byte = false;
          ++i;
        } else if (!after_byte && hex_digit(c) >= 0 && i + 1 < line.size() && hex_digit(line[i + 1]) >= 0) {
          out.push_back(static_cast<char>(hex_digit(c) * 16 + hex_digit(line[i + 1])));
          after_byte = true;
          i += 2;
        } else {
          error("bad hex list (expected two hex digits per byte, separated by commas)");
        }
      }
      if (!continued) break;
      if (line_no_ >= lines_.size())
        error_at(start_line, "the file ends inside a value continued with a backslash (truncated?)");
      ++line_no_;
      // A view into `lines_`, which no longer changes once it has been split.
      line = lines_[line_no_ - 1];
      i = 0;
    }
    return out;
  }

  // String data carries its terminator: "AB" becomes 41 00 42 00 00 00, and an empty string two
  // zero bytes.
  static std::string terminated_utf16(const std::u16string& s) { return units_to_utf16le(s) + std::string(2, '\0'); }

  void parse_line(const std::u16string& line) {
    std::size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size() || line[i] == u';') return;
    if (wine_ && line[i] == u'#') return;  // #arch=, #time=, #class=, #link
    if (line[i] == u'[') {
      parse_key(line, i);
      return;
    }
    parse_value(line, i);
  }

  void parse_key(const std::u16string& line, std::size_t i) {
    std::u16string path;
    bool remove = false;
    bool keep = true;
    if (wine_) {
      // Skipping two units at a backslash keeps an escaped ] from ending the name. What follows
      // the closing bracket is ignored in this format.
      std::size_t j = i + 1;
      while (j < line.size() && line[j] != u']') j += (line[j] == u'\\') ? 2 : 1;
      if (j >= line.size()) error("unterminated key name (missing ])");
      std::size_t k = 0;
      unescape(std::u16string_view(line).substr(i + 1, j - i - 1), k, 0, path);
    } else {
      // regedit does not escape key names and a name may hold ']': the name ends at the line's last ']'
      std::size_t end = line.size();
      while (end > i && is_blank(line[end - 1])) --end;
      // The first test catches a line holding just "[", where the length computed below would wrap
      // around.
      if (end == i + 1 || line[end - 1] != u']') error("unterminated key name (missing ])");
      path = line.substr(i + 1, end - i - 2);
      if (!path.empty() && path[0] == u'-') {
        remove = true;
        path.erase(0, 1);
      }
      const auto sep = path.find(u'\\');
      // Root names match in any case, and the tree's paths leave the root out: "hklm\Software\X"
      // becomes "Software\X".
      const std::u16string root = registry_upcased(std::u16string_view(path).substr(0, sep));
      path = sep == std::u16string::npos ? std::u16string() : path.substr(sep + 1);
      if (root == u"HKEY_LOCAL_MACHINE" || root == u"HKLM") {
        keep = true;
      } else if (root == u"HKEY_CURRENT_USER" || root == u"HKEY_CLASSES_ROOT" || root == u"HKEY_USERS" ||
                 root == u"HKEY_CURRENT_CONFIG" || root == u"HKEY_PERFORMANCE_DATA" || root == u"HKEY_DYN_DATA" ||
                 root == u"HKCU" || root == u"HKCR" || root == u"HKU" || root == u"HKCC") {
        keep = false;
      } else {
        error("unknown root key (expected HKEY_LOCAL_MACHINE or another HKEY_ name)");
      }
    }
    // Set even for keys that are skipped or removed. With `current_` null, the values that follow
    // are still checked for syntax but stored nowhere. Clearing the pointer first also keeps them
    // out of the previous key.
    in_key_ = true;
    current_ = nullptr;
    if (!keep) return;
    if (remove) {
      tree_.remove_path(path);
      return;
    }
    try {
      current_ = &tree_.ensure_path(path);
    } catch (const Error& e) {
      // Raised again so that the message gains the path and line of the key.
      error(e.what());
    }
  }

  void parse_value(const std::u16string& line, std::size_t i) {
    if (!in_key_) error("value outside any key (a [key] line must come first)");
    // Stays empty for @, which therefore names the same value as "" does.
    std::u16string name;
    if (line[i] == u'@') {
      ++i;
    } else if (line[i] == u'"') {
      name = quoted(line, i, "value name");
    } else {
      error("expected a key in [ ], a value name in quotes, or @");
    }
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i >= line.size() || line[i] != u'=') error("missing '=' after the value name");
    ++i;
    while (i < line.size() && is_blank(line[i])) ++i;

    RegistryValue value;
    value.name = std::move(name);
    // Removal exists in the regedit formats alone; in Wine's, a dash falls through to the
    // unknown-kind error.
    if (!wine_ && i < line.size() && line[i] == u'-') {
      expect_end(line, i + 1);
      if (current_) current_->remove_value(value.name);
      return;
    }
    if (i < line.size() && line[i] == u'"') {
      const std::u16string text = quoted(line, i, "string");
      expect_end(line, i);
      value.type = kRegSz;
      value.data = terminated_utf16(text);
    } else if (wine_ && starts_with_ci(line, i, "str(")) {
      // Steps over "str" but not the bracket, where type_number has to start.
      i += 3;
      value.type = type_number(line, i);
      if (i >= line.size() || line[i] != u':') error("missing ':' after str( )");
      ++i;
      const std::u16string text = quoted(line, i, "string");
      expect_end(line, i);
      value.data = terminated_utf16(text);
    } else if (starts_with_ci(line, i, "dword:")) {
      i += 6;
      std::uint32_t d = 0;
      std::size_t digits = 0;
      // More than 8 digits may wrap `d`, which is harmless for an unsigned number since the count
      // is checked next.
      for (; i < line.size() && hex_digit(line[i]) >= 0; ++i, ++digits) d = d * 16 + hex_digit(line[i]);
      if (digits == 0 || digits > 8) error("bad dword (expected 1 to 8 hex digits)");
      expect_end(line, i);
      value.type = kRegDword;
      // Lowest byte first: dword:0000001f is stored as 1F 00 00 00.
      for (int b = 0; b < 4; ++b) value.data.push_back(static_cast<char>((d >> (8 * b)) & 0xFF));
    } else if (starts_with_ci(line, i, "hex")) {
      i += 3;
      value.type = kRegBinary;
      if (i < line.size() && line[i] == u'(') value.type = type_number(line, i);
      if (i >= line.size() || line[i] != u':') error("missing ':' after hex");
      value.data = hex_bytes(line, i + 1);
      const bool text_type = value.type == kRegSz || value.type == kRegExpandSz || value.type == kRegMultiSz;
      // Each byte widens to a UTF-16 unit, so hex(2):41,00 becomes 41 00 00 00. The list's own
      // zero byte becomes the terminator; none is added here.
      if (format_ == RegistryTextFormat::Regedit4 && text_type)
        value.data = units_to_utf16le(cp1252_to_units(value.data));  // REGEDIT4 holds such data as ANSI bytes
    } else {
      error("unknown kind of value data (expected \"text\", dword:, hex:" + std::string(wine_ ? ", str(N):" : "") +
            (wine_ ? "" : " or -") + ")");
    }
    if (current_) current_->set_value(std::move(value));
  }

  const std::string& path_;
  std::string_view bytes_;
  RegistryTree& tree_;
  std::vector<std::u16string> lines_;
  std::size_t line_no_ = 0;
  RegistryTextFormat format_ = RegistryTextFormat::WineSystemReg;
  bool wine_ = false;
  bool in_key_ = false;
  // Null while the current key is one whose values are not kept.
  RegistryNode* current_ = nullptr;
};

}  // namespace

// A cheap test of the start of the content: a match does not promise that load_registry_text will
// accept the file.
bool looks_like_registry_text(std::string_view bytes) {
  if (starts_with(bytes, "\xFF\xFE")) {
    // The longest header has 36 characters, so at most 72 bytes are converted, however large the
    // content is.
    const std::u16string head = utf16le_to_units(bytes.substr(2, 2 * kExport5Header.size()));
    return starts_with(head, kExport5Header) || starts_with(head, kRegedit4Header) || starts_with(head, kWineHeader);
  }
  if (starts_with(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return starts_with(bytes, kWineHeader) || starts_with(bytes, kExport5Header) || starts_with(bytes, kRegedit4Header);
}

// Changes reach the tree line by line, so when this throws, the tree may hold part of the file.
RegistryTextFormat load_registry_text(const std::string& path, std::string_view bytes, RegistryTree& tree) {
  return TextParser(path, bytes, tree).run();
}

}  // namespace quelvar
