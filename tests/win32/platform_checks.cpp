// The win32 platform layers on their own, under Wine: file store, code pages, the MSXML document,
// the registry calls and the text conversions. Prints "N passed, N failed" like the other programs.
//   win32_platform_checks.exe <scratch folder>
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client_support.h"
#include "base/error.h"
#include "component/platform.h"
#include "platform/win32/code_page_encoder.h"
#include "platform/win32/event_log_notice.h"
#include "platform/win32/handles.h"
#include "platform/win32/msxml_document.h"
#include "platform/win32/notice_choice.h"
#include "platform/registry_files/loaded_registry.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_file_store.h"
#include "platform/win32/win32_registry.h"
#include "settings/section_update.h"

using client::check;

namespace {

// The Error text of `body`, or nullopt when it does not throw one.
std::optional<std::string> error_of(const std::function<void()>& body) {
  // Only quelvar::Error is turned into text. Any other exception passes through to the handler in
  // wmain, which records one failure and skips the checks still to come.
  try {
    body();
  } catch (const quelvar::Error& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// An empty `text` gives false, so a check built on holds() also fails when the body did not throw
// at all.
bool holds(const std::optional<std::string>& text, const std::string& part) {
  return text && text->find(part) != std::string::npos;
}

// The store, the document and the registry file loader take paths as UTF-8 strings while the Win32
// calls take UTF-16, so each test keeps the wide form and narrows it at the call.
std::string narrow(const std::wstring& w) { return quelvar::win32::to_utf8(w); }

// Makes the last step of a replacement fail the way ReplaceFileW can.
class FailingReplace final : public quelvar::win32::Win32FileStore {
 public:
  // Refuse leaves both files where they were. LoseOriginal leaves nothing under the target name
  // and the old content under the backup name.
  enum class How { Refuse, LoseOriginal };
  explicit FailingReplace(How how) : how_(how) {}

 protected:
  // Both ways return false with the last error set, which is how ReplaceFileW reports failure.
  // What the base class does next, putting the original back and removing its temporary, is what
  // the checks look at.
  bool replace_file(const std::wstring& target, const std::wstring&, const std::wstring& backup) override {
    if (how_ == How::LoseOriginal) {
      // The target already moved to the backup name when the replacement could not be moved in.
      MoveFileExW(target.c_str(), backup.c_str(), MOVEFILE_REPLACE_EXISTING);
      // Set after the move, because MoveFileExW may change the last error itself.
      SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
    } else {
      SetLastError(ERROR_ACCESS_DENIED);
    }
    return false;
  }

 private:
  How how_;
};

// The steps share one file and depend on their order. The first replace leaves "<new/>" in it, and
// each refused or failed save after that is checked against this same content.
void check_file_store(const std::wstring& scratch) {
  using quelvar::win32::Win32FileStore;
  const std::wstring folder = client::fresh_folder(scratch, L"files");
  const std::wstring file = folder + L"\\Web.config";
  const std::string path = narrow(file);
  // The length is given because a plain literal would stop at the NUL: 3 for <a>, 2 for CR LF, 1
  // for NUL, 4 for <b/>, 1 for 0xFF and 4 for </a> make 15. The 0xFF byte is not valid UTF-8, so a
  // read that decoded the text would show up too.
  const std::string bytes("<a>\r\n\0<b/>\xFF</a>", 15);
  client::write_file(file, bytes);
  Win32FileStore store;

  check(store.read(path) == bytes, "read gives every byte, NUL and CR included");
  check(holds(error_of([&] { store.read(narrow(folder + L"\\missing.config")); }), "missing.config"),
        "reading a missing file fails naming it");
  check(holds(error_of([&] { store.read(narrow(folder)); }), "cannot read"), "a folder is not read as a file");

  // Only HIDDEN is tested below. ARCHIVE is set by ordinary writes anyway, so finding it would
  // prove nothing.
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  store.replace(path, "<new/>");
  check(client::read_file(file) == "<new/>", "replace writes the new bytes");
  const DWORD attributes = GetFileAttributesW(file.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so without the first comparison a missing file would
  // pass as hidden.
  check(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN),
        "replace keeps the file's attributes", std::to_string(attributes));
  check(client::folder_entries(folder).size() == 1, "replace leaves no temporary or backup file");

  // SetFileAttributesW sets the whole group at once, so the file is no longer hidden from here on.
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
  check(holds(error_of([&] { store.check_writable(path); }), "read-only"), "check_writable refuses a read-only file");
  check(holds(error_of([&] { store.replace(path, "<x/>"); }), "read-only") && client::read_file(file) == "<new/>",
        "replace refuses a read-only file and leaves it alone");
  // Takes the read-only mark away again. Otherwise the steps below would be refused for that
  // reason and never reach the replacement itself.
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);

  {
    // Another program holding the file without sharing writes.
    HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // The handle shares reading only, so another open for writing or deleting meets a sharing
    // violation. It has to stay open across the whole replace, and is closed straight after so
    // that the later steps find the file free.
    const auto error = error_of([&] { store.replace(path, "<x/>"); });
    CloseHandle(held);
    check(error && client::read_file(file) == "<new/>" && client::folder_entries(folder).size() == 1,
          "a file held open by another program is refused, nothing left behind", error.value_or("no error"));
  }
  {
    // The test script links scratch\linked\Web.config to a file elsewhere and checks afterwards that
    // the link is still a link and its target holds the new bytes.
    const std::wstring linked = scratch + L"\\linked\\Web.config";
    // When the script has not made the link, this step is passed over without a result, neither
    // passed nor failed.
    if (GetFileAttributesW(linked.c_str()) != INVALID_FILE_ATTRIBUTES) {
      const auto error = error_of([&] { store.replace(narrow(linked), "<through-the-link/>"); });
      check(!error && client::read_file(linked) == "<through-the-link/>" &&
                client::folder_entries(scratch + L"\\linked").size() == 1,
            "replace through a symbolic link", error.value_or(""));
    }
  }
  // With LoseOriginal the target name is empty when replace_file returns, so the content check
  // passes only if the store brings the backup back. Each round leaves "<new/>" as the single
  // entry, which is also what the next round starts from.
  for (const auto how : {FailingReplace::How::Refuse, FailingReplace::How::LoseOriginal}) {
    FailingReplace failing(how);
    const auto error = error_of([&] { failing.replace(path, "<x/>"); });
    const auto entries = client::folder_entries(folder);
    check(holds(error, "cannot save") && client::read_file(file) == "<new/>" && entries.size() == 1,
          std::string("a failed replacement (") + (how == FailingReplace::How::Refuse ? "refused" : "original moved away") +
              ") keeps the original and removes the temporary",
          error.value_or("no error") + ", " + std::to_string(entries.size()) + " entries");
  }
}

// The file read is the file replaced: a file swapped in since is left alone. A folder left without
// the file but with one original under a backup name gets it back at the next save's lock; with two,
// the save names them. And what ReplaceFileW itself keeps here, printed for docs/reliability.md.
void check_handles_and_backups(const std::wstring& scratch) {
  using quelvar::win32::Win32FileStore;
  using LockMode = quelvar::FileStore::LockMode;
  const std::wstring folder = client::fresh_folder(scratch, L"handles");
  const std::wstring file = folder + L"\\Web.config";
  const std::string path = narrow(file);
  {
    client::write_file(file, "<read/>");
    client::write_file(folder + L"\\other", "<other/>");
    Win32FileStore store;
    // Kept in a local so that the lock lasts to the end of the block, over the read, the swap and
    // the replace. The read comes before the swap because it settles which file the save belongs
    // to.
    const auto lock = store.lock(path, LockMode::Write);
    (void)store.read(path);
    // Puts a different file under the same name, so the path still resolves but leads to another
    // file. The move also takes the name "other" away, which is why one entry is expected
    // afterwards.
    MoveFileExW((folder + L"\\other").c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
    const auto error = error_of([&] { store.replace(path, "<new/>"); });
    check(holds(error, "was moved or replaced during the save; nothing was written") &&
              client::read_file(file) == "<other/>" && client::folder_entries(folder).size() == 1,
          "a file swapped in after the read is not replaced", error.value_or("no error"));
  }
  // The shape of a backup name as used here: a dot, the file's own name, ".quelvar-", a varying
  // part and ".bak".
  const std::wstring backup = folder + L"\\.Web.config.quelvar-B4ckup.bak";
  {
    // Removes the "<other/>" file left by the block above, so that the backup is the only entry in
    // the folder.
    DeleteFileW(file.c_str());
    client::write_file(backup, "<original/>");
    Win32FileStore store;
    // The returned lock is dropped at once. Taking it is enough to bring the file back, with no
    // read or replace needed.
    const auto error = error_of([&] { store.lock(path, LockMode::Write); });
    check(!error && client::read_file(file) == "<original/>" && client::folder_entries(folder).size() == 1,
          "a save that finds only the original under its backup name puts it back", error.value_or(""));
  }
  {
    // The block above put the file back, so it has to go again. With two candidates of different
    // content, the error must carry both names, and two remaining entries show that neither was
    // used up.
    DeleteFileW(file.c_str());
    client::write_file(backup, "<original/>");
    client::write_file(folder + L"\\.Web.config.quelvar-Second.bak", "<older/>");
    Win32FileStore store;
    const auto error = error_of([&] { store.lock(path, LockMode::Write); });
    check(holds(error, ".Web.config.quelvar-B4ckup.bak") && holds(error, ".Web.config.quelvar-Second.bak") &&
              client::folder_entries(folder).size() == 2,
          "with two backups and no file the save names both and moves neither", error.value_or("no error"));
  }
  {
    // What ReplaceFileW carries from the replaced file to the replacement on this system.
    const std::wstring kept = client::fresh_folder(scratch, L"replacefile");
    const std::wstring target = kept + L"\\target", replacement = kept + L"\\replacement";
    client::write_file(target, "old");
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    // Lets the clock move on between the two files. With equal creation times, the comparison
    // below could not tell a carried-over time from the replacement's own.
    Sleep(20);
    client::write_file(replacement, "new");
    // Asks for attribute access only and shares everything, so looking at a file does not get in
    // the way of the replacement.
    auto info_of = [](const std::wstring& p) {
      BY_HANDLE_FILE_INFORMATION info{};
      HANDLE h = CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
      GetFileInformationByHandle(h, &info);
      CloseHandle(h);
      return info;
    };
    // Has to be taken before the call, since afterwards the name `target` leads to the replacement
    // and the old file is reached through the backup name.
    const auto before = info_of(target);
    // With this flag, failing to merge attributes or access lists into the replacement does not
    // make the whole call fail.
    const bool replaced = ReplaceFileW(target.c_str(), replacement.c_str(), (kept + L"\\backup").c_str(),
                                       REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
    const auto after = info_of(target), backed = info_of(kept + L"\\backup");
    const bool attributes = (after.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    const bool created = CompareFileTime(&after.ftCreationTime, &before.ftCreationTime) == 0;
    // An index identifies a file within one volume, and these files share a folder, so comparing
    // both halves is enough. If the target's index has changed while the backup's equals the old
    // one, the original file itself was moved to the backup name.
    const bool index = after.nFileIndexLow == before.nFileIndexLow && after.nFileIndexHigh == before.nFileIndexHigh;
    const bool backup_index = backed.nFileIndexLow == before.nFileIndexLow && backed.nFileIndexHigh == before.nFileIndexHigh;
    // These five findings are printed and not checked, because they describe the system the
    // program runs on. Only the success of the call counts as a result.
    std::printf("# ReplaceFileW here: replaced %d; keeps the attributes %d, the creation time %d, the file index %d; "
                "the backup has the original's index %d\n",
                replaced, attributes, created, index, backup_index);
    check(replaced, "ReplaceFileW replaces a plain file");
  }
}

void check_code_pages() {
  quelvar::win32::CodePageEncoder encoder;
  const struct {
    const char* encoding;
    bool supported;
  } names[] = {{"windows-1252", true}, {"ISO-8859-1", true}, {"latin1", true},     {"cp1251", true},
               {"Shift_JIS", true},    {"us-ascii", true},   {"utf-8", false},     {"x-no-such", false},
               {"windows-99999", false}};
  // The table mixes names that carry a code page number with names that do not. The entry
  // windows-99999 shows that a well-formed name is not enough: the code page must exist too. UTF-8
  // is expected to be turned down by this encoder, although Windows has a code page for it.
  for (const auto& n : names) {
    check(encoder.supports(n.encoding) == n.supported,
          std::string("encoding '") + n.encoding + "' " + (n.supported ? "is" : "is not") + " supported");
  }
  const struct {
    char32_t code_point;
    const char* encoding;
    // nullopt where the encoding has no character for the code point, so that a lookalike or a
    // question mark counts as a failure. The cases cover one byte (U+0416 is C6), two bytes
    // (U+65E5 is 93 FA) and a code point above U+FFFF, which takes two units in UTF-16.
    std::optional<std::string> bytes;
  } cases[] = {
      {U'\u00E9', "windows-1252", "\xE9"}, {U'\u20AC', "windows-1252", "\x80"},
      {U'\u03A9', "windows-1252", std::nullopt},  // best fit would give 'O'
      {U'\u0416', "windows-1251", "\xC6"}, {U'\u0141', "iso-8859-2", "\xA3"},
      {U'\u65E5', "shift_jis", "\x93\xFA"}, {U'\U0001F600', "windows-1252", std::nullopt},
      {U'\u00E9', "us-ascii", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = encoder.encode(c.code_point, c.encoding);
    check(got == c.bytes,
          "U+" + std::to_string(static_cast<unsigned long>(c.code_point)) + " in " + c.encoding +
              (c.bytes ? " is " + client::shown(*c.bytes) : " has no bytes"),
          got ? client::shown(*got) : "none");
  }
}

// One document object serves every parse below, the refused ones included, so the checks also show
// that it can be used again after a failure.
void check_document(const std::wstring& scratch) {
  using Kind = quelvar::XmlDocument::Kind;
  quelvar::win32::MsxmlDocument doc;
  const std::string text =
      "<?xml version=\"1.0\"?>\n"
      "<!-- before -->\n"
      "<root xmlns:p=\"urn:p\">\n"
      "  <s><add key=\"a\" value=\"1\"/><!--c--><add p:key=\"x\" key=\"b\" value=\"&lt;2&gt;\"/></s>\n"
      "  <?pi data?>\n"
      "  <s><add key=\"second\" value=\"\"/></s>\n"
      "  <t>text<![CDATA[cd]]></t>\n"
      "</root>\n";
  doc.parse(text, "t.xml");
  auto node = doc.root();
  // root() gives the first node at the top level, which need not be the root element. The text of
  // a comment keeps its surrounding blanks.
  check(node && doc.kind(node) == Kind::Comment && doc.text(node) == " before ",
        "the document starts with its comment (the declaration is no node)");
  // The null tests here and below let a failed step turn the following checks into failures
  // instead of passing a null node on. The line break between the comment and <root> does not
  // appear as a node.
  node = node ? doc.next_sibling(node) : nullptr;
  check(node && doc.kind(node) == Kind::Element && doc.name(node) == "root" && !doc.next_sibling(node),
        "then the root element, last");
  const auto section = doc.find_element("s");
  check(section && doc.element_number(section) == 1 && doc.line(section) == 4,
        "find_element gives the first <s>: element 1, line 4", section ? std::to_string(doc.line(section)) : "");
  // The content of this <s> is written without blanks between its nodes, so single steps lead from
  // entry to comment to entry.
  auto entry = section ? doc.first_child(section) : nullptr;
  check(entry && doc.attribute(entry, "key") == std::optional<std::string>("a") && doc.element_number(entry) == 2,
        "its first entry is element 2 with key a");
  entry = entry ? doc.next_sibling(entry) : nullptr;
  check(entry && doc.kind(entry) == Kind::Comment, "a comment between entries is a comment node");
  entry = entry ? doc.next_sibling(entry) : nullptr;
  check(entry && doc.attribute(entry, "key") == std::optional<std::string>("b") &&
            doc.attribute(entry, "value") == std::optional<std::string>("<2>") && !doc.attribute(entry, "p:value") &&
            doc.element_number(entry) == 3,
        "entry b: a prefixed key does not count, the value is unescaped, element 3");
  const auto children = doc.first_child(doc.find_element("root"));
  check(children && doc.kind(children) == Kind::WhitespaceText, "whitespace between elements is whitespace text");
  std::size_t elements = 0;
  // The sibling walk also meets the whitespace and the <?pi?> node; counting by kind leaves the
  // two <s> and the <t>.
  for (auto n = doc.first_child(doc.find_element("root")); n; n = doc.next_sibling(n)) {
    if (doc.kind(n) == Kind::Element) ++elements;
  }
  check(elements == 3, "root has three element children", std::to_string(elements));
  const auto t = doc.find_element("t");
  check(t && doc.element_number(t) == 6 && doc.first_child(t) && doc.kind(doc.first_child(t)) == Kind::Other,
        "text and CDATA are other nodes; <t> is element 6");

  {
    // With the parser's position when it gives one, and saying plainly when it does not.
    const auto refused = error_of([&] { doc.parse("<a><b></a>", "bad.xml"); });
    // rfind with position 0 can match only at the very start, so each call is a "begins with"
    // test. The whole text is on one line, hence the 1 after the file name.
    check(refused && (refused->rfind("bad.xml:1:", 0) == 0 ||
                      refused->rfind("bad.xml: not well-formed XML; the XML parser gives no line or column", 0) == 0) &&
              !holds(refused, "(error)"),
          "a mismatched tag is refused, named, with its position or saying there is none", refused.value_or(""));
  }
  // An empty text has no root element, so it is not well-formed XML.
  check(holds(error_of([&] { doc.parse("", "empty.xml"); }), "empty.xml"), "an empty text is refused");
  doc.parse("<only/>", "again.xml");
  check(doc.find_element("s") == nullptr && doc.find_element("only"), "a new parse replaces the old document");

  // Nothing outside the given bytes is read.
  const std::wstring secret = client::fresh_folder(scratch, L"xml") + L"\\secret.txt";
  client::write_file(secret, "TOPSECRET");
  std::string url = "file:///" + narrow(secret);
  for (char& c : url) {
    if (c == '\\') c = '/';
  }
  const std::string external = "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + url + "\">]><r a=\"1\">&e;</r>";
  const auto error = error_of([&] { doc.parse(external, "external.xml"); });
  bool leaked = false;
  // Refusing the text and parsing it without the content are both accepted. The tree is searched
  // only in the second case.
  if (!error) {
    std::vector<quelvar::XmlDocument::Node> pending{doc.root()};
    while (!pending.empty()) {
      auto n = pending.back();
      pending.pop_back();
      // Each entry of `pending` is the first node of a sibling list. The loop walks the list and
      // queues every node's first child, and the null queued for a node without children ends its
      // loop at once.
      for (; n; n = doc.next_sibling(n)) {
        if (doc.text(n).find("TOPSECRET") != std::string::npos) leaked = true;
        pending.push_back(doc.first_child(n));
      }
    }
  }
  check(!leaked, "an external entity is not fetched", error.value_or("parsed"));

  // Entities that would expand to gigabytes: refused, or read without expanding, but never hung on.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a0 \"lol\">";
  // Each entity holds ten references to the one before, so a1 stands for 10 copies of "lol", a2
  // for 100, and a9 for 10^9 copies, about 3 GB, from a text of well under a thousand characters.
  for (int i = 1; i < 10; ++i) {
    laughs.append("<!ENTITY a").append(std::to_string(i)).append(" \"");
    for (int j = 0; j < 10; ++j) laughs.append("&a").append(std::to_string(i - 1)).append(";");
    laughs += "\">";
  }
  // The reference stands both in an attribute value and in element content, so both places are
  // covered.
  laughs += "]><r v=\"&a9;\">&a9;</r>";
  const DWORD began = GetTickCount();
  const auto laughed = error_of([&] { doc.parse(laughs, "laughs.xml"); });
  // The tick count is an unsigned 32-bit number that wraps after about 49 days. The unsigned
  // subtraction stays right across one wrap.
  const DWORD took = GetTickCount() - began;
  // Only the time decides. Whether the parser refused or accepted the text is printed as detail.
  check(took < 10000, "a billion laughs ends at once", std::to_string(took) + " ms, " + laughed.value_or("parsed"));

  // Whether an entity reference before the first <s> brings an <s>, whatever the DOM gives of its content.
  const struct {
    const char* what;
    // A character reference in an entity's value is replaced when the entity is declared, so
    // "&#60;s/>" becomes real markup. "&lt;" stays a reference until the entity is used and then
    // gives text, which is why the two spellings have opposite answers below.
    std::string subset;
    std::string content;
    // The expected answer. Where the content cannot be worked out, as with a parameter entity, the
    // answer is true, so a caller never takes a possible <s> for an absent one.
    bool brings;
  } entities[] = {
      {"directly", "<!ENTITY e \"<s/>\">", "<r>&e;<s/></r>", true},
      {"inside an element of its own", "<!ENTITY e \"<x><s/></x>\">", "<r>&e;<s/></r>", true},
      {"through a nested reference", "<!ENTITY f \"<s/>\"><!ENTITY e \"x&f;\">", "<r>&e;<s/></r>", true},
      {"spelt as a character reference", "<!ENTITY e \"&#60;s/>&#x3C;t/>\">", "<r>&e;<s/></r>", true},
      {"from a reference nested in an element", "<!ENTITY e \"<s/>\">", "<r><x>&e;</x><s/></r>", true},
      {"and the text has no <s>", "<!ENTITY e \"<s/>\">", "<r>&e;</r>", true},
      {"declared through a parameter entity (cannot be told: as if it did)",
       "<!ENTITY % p \"<!ENTITY e '<s/>'>\">%p;", "<r>&e;<s/></r>", true},
      {"not: text only", "<!ENTITY e \"plain\">", "<r>&e;<s/></r>", false},
      {"not: an escaped '<' is text", "<!ENTITY e \"&lt;s/>\">", "<r>&e;<s/></r>", false},
      {"not: another name", "<!ENTITY e \"<ss/><s-x/>\">", "<r>&e;<s/></r>", false},
      {"not: the first declaration binds, one in a comment is none",
       "<!-- <!ENTITY e \"<s/>\"> --><!ENTITY e \"text\"><!ENTITY e \"<s/>\">", "<r>&e;<s/></r>", false},
      {"not: after the text's own <s>", "<!ENTITY e \"<s/>\">", "<r><s/>&e;</r>", false},
  };
  for (const auto& c : entities) {
    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [";
    xml += c.subset + "]>\n" + c.content;
    const auto error = error_of([&] { doc.parse(xml, "entity.xml"); });
    // An Error leaves `root` null, so a text that should parse but is refused fails its check with
    // the message as detail.
    const auto root = error ? nullptr : doc.find_element("r");
    // The second argument marks the point before which a reference counts. In <r><s/>&e;</r> the
    // reference comes after the text's own <s>, so the answer is false although the entity holds
    // one.
    check(root && doc.entity_brings_element_before("s", doc.find_element("s")) == c.brings,
          std::string("an entity reference brings the first <s> ") + c.what,
          error.value_or(root ? "" : "no root element"));
  }

  // UTF-16 with BOM: lines come from the decoded text.
  std::string utf16("\xFF\xFE", 2);
  // The BOM FF FE announces little-endian units, and every character here is ASCII, so each one is
  // its own byte followed by a zero byte.
  for (char c : std::string("<r>\n<s key=\"k\" value=\"v\"/>\n</r>")) {
    utf16 += c;
    utf16 += '\0';
  }
  doc.parse(utf16, "utf16.xml");
  const auto s = doc.find_element("s");
  check(s && doc.line(s) == 2 && doc.attribute(s, "value") == std::optional<std::string>("v"), "a UTF-16 file parses");
}

void check_registry() {
  using namespace quelvar;
  const std::wstring base = L"SOFTWARE\\QuelvarPlatformChecks";
  // Clears what an interrupted run may have left, since an extra subkey would spoil the counts
  // below. The result is not looked at because the key is normally absent.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, base.c_str());
  // Alpha-longest is created second but is expected first in the enumeration, so creation order
  // cannot pass for registry order. Creating the subkeys also creates the base key above them.
  for (const wchar_t* sub : {L"beta", L"Alpha-longest", L"gamma"}) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, (base + L"\\" + sub).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    RegCloseKey(key);
  }
  HKEY key = nullptr;
  RegOpenKeyExW(HKEY_LOCAL_MACHINE, base.c_str(), 0, KEY_SET_VALUE, &key);
  const std::wstring text = L"abc";
  // Sizes are in bytes and include the terminator: three characters and a NUL make 4 units, 8
  // bytes. The "d" below takes 4.
  RegSetValueExW(key, L"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), 8);
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(L"d"), 4);
  RegCloseKey(key);

  win32::Win32Registry registry;
  RegKey opened = 0;
  const std::u16string path = u"SOFTWARE\\QUELVARplatformchecks";
  check(registry.open_key(kHkeyLocalMachine, path, kKeyRead, &opened) == kRegSuccess && opened != 0,
        "open_key under HKEY_LOCAL_MACHINE, names compared case-insensitively");
  // Starts at a value other than zero, so the check shows that a failed open really clears the
  // handle.
  RegKey missing = 1;
  check(registry.open_key(kHkeyLocalMachine, u"SOFTWARE\\QuelvarNoSuchKey", kKeyRead, &missing) == kRegFileNotFound &&
            missing == 0,
        "a missing key gives 2 and no handle");
  std::uint32_t count = 0;
  std::uint32_t longest = 0;
  // The longest name is counted without its terminator: "Alpha-longest" is 5 + 1 + 7 = 13 units.
  check(registry.query_info_key(opened, &count, &longest) == kRegSuccess && count == 3 && longest == 13,
        "query_info_key counts three subkeys, the longest 13 units",
        std::to_string(count) + " " + std::to_string(longest));
  char16_t name[32] = {};
  // Goes in as the room in the buffer and comes back as the length of the name without the NUL, so
  // it must be set again before each call.
  std::uint32_t length = 32;
  const long first = registry.enum_key(opened, 0, name, &length);
  check(first == kRegSuccess && length == 13 && std::u16string(name) == u"Alpha-longest",
        "enum_key 0 is the first in the registry's order, with its length");
  // Five units cannot hold the 13 of the first name and its terminator.
  length = 5;
  check(registry.enum_key(opened, 0, name, &length) == kRegMoreData, "a buffer too small gives 234");
  length = 32;
  // Indexes start at 0, so the three subkeys are 0 to 2 and 3 is the first one past the end.
  check(registry.enum_key(opened, 3, name, &length) == kRegNoMoreItems, "past the last subkey gives 259");
  std::uint8_t data[16] = {};
  std::uint32_t size = sizeof data;
  std::uint32_t type = 0;
  // The value is asked for as "name" though it was stored as "Name". The data is UTF-16 in
  // little-endian order, so 'a' is at byte 0, 'b' at 2 and 'c' at 4.
  check(registry.query_value(opened, u"name", &type, data, &size) == kRegSuccess && size == 8 && type == kRegSz &&
            data[0] == 'a' && data[4] == 'c',
        "query_value reads the data and its type");
  // Like the length above, `size` is capacity on the way in and data size on the way out. Too
  // small a capacity still reports the 8 bytes needed, so a caller can allocate and ask again.
  size = 4;
  check(registry.query_value(opened, u"Name", &type, data, &size) == kRegMoreData && size == 8,
        "a data buffer too small gives 234 and the size needed");
  size = 0;
  check(registry.query_value(opened, u"Name", nullptr, nullptr, &size) == kRegSuccess && size == 8,
        "without a buffer only the size is reported");
  size = sizeof data;
  check(registry.query_value(opened, u"", &type, data, &size) == kRegSuccess && data[0] == 'd',
        "the empty name is the default value");
  size = sizeof data;
  check(registry.query_value(opened, u"Nope", &type, data, &size) == kRegFileNotFound, "a missing value gives 2");
  check(registry.close_key(opened) == kRegSuccess, "close_key");
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, base.c_str());

  // The same key in each view, telling which one it is in.
  const std::wstring viewed = L"SOFTWARE\\QuelvarViewCheck";
  // On 64-bit Windows the SOFTWARE branch exists once per view, so one path with two flags writes
  // two separate keys. Each value is two digits and a NUL, 6 bytes.
  for (const auto& [flag, bits] : {std::pair{KEY_WOW64_32KEY, L"32"}, std::pair{KEY_WOW64_64KEY, L"64"}}) {
    HKEY written = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, viewed.c_str(), 0, nullptr, 0, KEY_SET_VALUE | flag, nullptr, &written,
                    nullptr);
    RegSetValueExW(written, L"Bits", 0, REG_SZ, reinterpret_cast<const BYTE*>(bits), 6);
    RegCloseKey(written);
  }
  const auto bits_seen = [](win32::Win32Registry& reader) {
    RegKey key = 0;
    if (reader.open_key(kHkeyLocalMachine, u"SOFTWARE\\QuelvarViewCheck", kKeyRead, &key) != kRegSuccess) return std::string("none");
    char16_t data[8] = {};
    // Holds back one unit of the zeroed buffer, 16 - 2 = 14 bytes, so the text ends in a NUL even
    // if the stored value has none.
    std::uint32_t size = sizeof data - sizeof data[0];
    reader.query_value(key, u"Bits", nullptr, reinterpret_cast<std::uint8_t*>(data), &size);
    reader.close_key(key);
    return narrow(reinterpret_cast<const wchar_t*>(data));
  };
  win32::Win32Registry own;
  win32::Win32Registry view32(RegistryView::Bits32);
  win32::Win32Registry view64(RegistryView::Bits64);
  // The pointer size tells the bitness of this process, and with it the view it gets when none is
  // asked for.
  const std::string own_bits = sizeof(void*) == 8 ? "64" : "32";
  check(bits_seen(own) == own_bits && bits_seen(view32) == "32" && bits_seen(view64) == "64",
        "without a view the process's own is read (" + own_bits + "-bit); a view asked for is read from either",
        bits_seen(own) + " " + bits_seen(view32) + " " + bits_seen(view64));
  // Each view's key has to be deleted with its own flag, as one call removes only the key of the
  // view it names.
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, viewed.c_str(), KEY_WOW64_32KEY, 0);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, viewed.c_str(), KEY_WOW64_64KEY, 0);
}

// Counts its references, so that the handle template's releases can be seen.
class CountedUnknown final : public IUnknown {
 public:
  // Offers no interface at all. COM expects the out pointer to be null when the call fails.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
  // Does not delete at zero: the object lives on the caller's stack, so the count can still be
  // read after the last release.
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
  // Starts at one, like a newly created COM object, for the reference that the first owner takes
  // over.
  long references = 1;
};

void check_handles() {
  using namespace quelvar::win32;
  CountedUnknown counted;
  {
    ComPtr<IUnknown> first(&counted);  // takes over the one reference
    ComPtr<IUnknown> moved(std::move(first));
    check(!first && moved.get() == &counted && counted.references == 1, "moving a COM pointer takes no reference");
    ComPtr<IUnknown> second = moved.copy();
    check(second.get() == &counted && counted.references == 2, "copy() takes one");
    second.reset();
    check(counted.references == 1 && !second, "reset() gives it back");
  }
  // At the end of the block only `moved` still owns the object, since `first` was moved from and
  // `second` was reset. A second release by either of them would give -1 here.
  check(counted.references == 0, "each owner releases once, when it goes");

  Variant original;
  // put() gives the address of the inner VARIANT to be filled from outside, as a COM call with an
  // out parameter would do.
  VARIANT* filled = original.put();
  V_VT(filled) = VT_BSTR;
  V_BSTR(filled) = SysAllocString(L"kept");
  Variant moved(std::move(original));
  // The source must end as VT_EMPTY so that just one of the two objects frees the string.
  check(V_VT(&original.get()) == VT_EMPTY && V_VT(&moved.get()) == VT_BSTR &&
            std::wstring(V_BSTR(&moved.get())) == L"kept",
        "a moved VARIANT keeps its string, and the source is empty");

  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // The operands run from left to right and the order matters: the handle is valid, closes, is
  // empty, and closing it once more still reports success.
  check(event && event.close() && !event && event.close(), "a handle closes once; closing again does nothing");
}

class RecordingNotice final : public quelvar::Notice {
 public:
  using Shown = std::vector<std::pair<std::string, std::string>>;
  // Keeps a reference to the caller's list, because the notice itself is handed over in a
  // unique_ptr and cannot be asked afterwards. The list must outlive the notice.
  explicit RecordingNotice(Shown& shown) : shown_(shown) {}
  void show(const std::string& caption, const std::string& description) override {
    shown_.emplace_back(caption, description);
  }

 private:
  Shown& shown_;
};

void check_notices() {
  using namespace quelvar::win32;
  const struct {
    bool station_visible;
    unsigned long session;
    bool interactive;
    const char* name;
  } decisions[] = {
      {true, 1, true, "a visible window station in a user's session"},
      {false, 1, false, "a window station without a display"},
      {true, 0, false, "session 0, where services and system custom actions run"},
      {false, 0, false, "a service's own window station in session 0"},
  };
  // The box needs both a visible window station and a session other than 0. All four combinations
  // are listed, and just one of them is interactive.
  for (const auto& d : decisions) {
    check(is_interactive(d.station_visible, d.session) == d.interactive,
          std::string(d.name) + (d.interactive ? " gets the box" : " gets the event log"));
  }

  for (const bool interactive : {true, false}) {
    RecordingNotice::Shown boxes;
    RecordingNotice::Shown logs;
    // The notice for an interactive process comes first and the one for the log second. The two
    // lists are declared before `notice`, so they are destroyed after it.
    NoticeChoice notice([&] { return interactive; }, std::make_unique<RecordingNotice>(boxes),
                        std::make_unique<RecordingNotice>(logs));
    notice.show("Quelvar", "cannot read C:\\site\\Web.config");
    const RecordingNotice::Shown expected{{"Quelvar", "cannot read C:\\site\\Web.config"}};
    // The list that was chosen must hold exactly the expected pair and the other must be empty, so
    // a notice given twice or in both places fails.
    check((interactive ? boxes : logs) == expected && (interactive ? logs : boxes).empty(),
          std::string("an ") + (interactive ? "interactive" : "unattended") + " process gives exactly one notice, " +
              (interactive ? "the box" : "to the event log"));
  }

  // Under Wine, as on a desktop, a process starts on the visible WinSta0; a window station it makes
  // itself has no display, like a service's.
  check(process_is_interactive(), "this process, on the visible window station, is interactive");
  const HWINSTA original = GetProcessWindowStation();
  const HWINSTA hidden = CreateWindowStationW(L"QuelvarChecksHidden", 0, WINSTA_ALL_ACCESS, nullptr);
  // The window station belongs to the whole process, so the change lasts until it is undone below.
  // If the station could not be created, `moved` is false and the check fails.
  const bool moved = hidden && SetProcessWindowStation(hidden);
  check(moved && !process_is_interactive(), "moved to a window station without a display, it is not");
  // Goes back before `hidden` is closed, because a window station cannot be closed while the
  // process is assigned to it.
  SetProcessWindowStation(original);
  if (hidden) CloseWindowStation(hidden);
  check(process_is_interactive(), "moved back, it is interactive again");

  // Has to exist before the notice is shown in order to catch its output.
  client::DebugOutput output;
  EventLogNotice().show("Quelvar", "cannot read C:\\site\\Web.config");
  const std::vector<std::string> lines = output.lines();
  check(lines == std::vector<std::string>{"Quelvar: cannot read C:\\site\\Web.config\n"},
        "the event log notice sends the description once to the debugger output",
        std::to_string(lines.size()) + " lines" + (lines.empty() ? "" : ": " + lines[0]));
}

void check_registry_files(const std::wstring& scratch) {
  using namespace quelvar;
  // A `reg export` file (UTF-16 with BOM) in a folder whose name no narrow code page holds.
  const std::wstring folder = client::fresh_folder(scratch, L"r\u00E9gistre \u03A9");
  const std::wstring file = folder + L"\\export.reg";
  // Ends the section header that `text` opens twice, once under SOFTWARE and once under
  // WOW6432Node, the place of the 32-bit view. Both products have the same name, and only the {64}
  // or {32} in the command tells which section was read.
  const std::string uninstall = "\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QFile]\r\n";
  const std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE" + uninstall +
                           "\"DisplayName\"=\"Quelvar File Product\"\r\n\"UninstallString\"=\"MsiExec.exe /I{64}\"\r\n\r\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node" + uninstall +
                           "\"DisplayName\"=\"Quelvar File Product\"\r\n\"UninstallString\"=\"MsiExec.exe /I{32}\"\r\n";
  std::string utf16("\xFF\xFE", 2);
  for (char c : text) utf16.append({c, '\0'});
  client::write_file(file, utf16);
  const std::string path = narrow(file);
  // The stored command "MsiExec.exe /I{64}" is expected back as "MsiExec.exe /q /x{64}": the
  // install switch becomes a quiet uninstall, and the part in braces is kept.
  for (const auto& [view, expected] : {std::pair{RegistryView::Bits64, "MsiExec.exe /q /x{64}"},
                                       std::pair{RegistryView::Bits32, "MsiExec.exe /q /x{32}"}}) {
    Options options;
    options.registry_file = path;
    options.registry_view = view;
    WebConfig config(options);
    const std::string got = config.GetUnInstallString("Quelvar File Product");
    check(got == expected, std::string("a reg export file read through the Options, ") +
                               (view == RegistryView::Bits32 ? "32" : "64") + "-bit view", got);
  }
  std::string format;
  // `format` is filled only when the load succeeds. If it throws, the string stays empty, the
  // check fails and the message is shown.
  const auto refused = error_of([&] { format = load_registry_file(path, RegistryView::Bits64).format; });
  check(format == "reg export 5.00", "the file is recognised as a reg export 5.00", refused.value_or(format));
  // Starts with the signature of a registry hive, followed by zeros up to 4096 bytes, so those
  // four characters are all there is to recognise it by.
  client::write_file(folder + L"\\SOFTWARE", std::string("regf") + std::string(4092, '\0'));
  check(holds(error_of([&] { load_registry_file(narrow(folder + L"\\SOFTWARE"), RegistryView::Bits64); }),
              "an offline hive is read only by the Linux command"),
        "a hive is refused, saying what to pass instead");
  check(holds(error_of([&] { load_registry_file(narrow(folder), RegistryView::Bits64); }), "is a folder"),
        "a folder is refused as such");
  check(holds(error_of([&] { load_registry_file(narrow(folder + L"\\missing.reg"), RegistryView::Bits64); }),
              "missing.reg"),
        "a missing file is refused, named");
}

void check_text_and_paths() {
  // 0xD800 is followed by a letter and 0xDC00 by another high surrogate, so both are unpaired,
  // while the last two units form U+1F600. Strict UTF-8 has no form for a lone surrogate, yet
  // Windows file names may contain one, so replacing it would lead to another path.
  const std::wstring units{L'a', static_cast<wchar_t>(0xD800), L'b', static_cast<wchar_t>(0xDC00),
                           static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
  check(quelvar::win32::to_wide(quelvar::win32::to_utf8(units)) == units,
        "UTF-16 to UTF-8 and back is exact, unpaired surrogates included");
  // U+00E9 takes two bytes and U+1F600 four. Converting each half of the pair on its own would
  // give six bytes for the second character.
  check(quelvar::win32::to_utf8(L"\u00E9\U0001F600") == "\xC3\xA9\xF0\x9F\x98\x80", "pairs become one code point");
  const quelvar::Platform platform = quelvar::default_platform();
  check(platform.path_separator == '\\' && platform.registry && platform.notice && platform.files && platform.encoder,
        "the Windows platform joins paths with a backslash and has every service");
  const struct {
    const char* folder;
    const char* expected;
  } paths[] = {{"C:\\site", "C:\\site\\Web.config"},
               {"C:\\site\\", "C:\\site\\Web.config"},
               {"C:/site/", "C:/site/\\Web.config"},
               {"", "\\Web.config"}};
  // A separator is added unless the folder already ends in that very character. "C:/site/" ends in
  // a slash, not a backslash, so it gets one as well, and an empty folder gives "\Web.config".
  for (const auto& p : paths) {
    const std::string got = quelvar::compose_path(p.folder, "Web.config", platform.path_separator);
    check(got == p.expected, std::string("'") + p.folder + "' + Web.config is '" + p.expected + "'", got);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::printf("usage: win32_platform_checks <scratch folder>\n");
    return 2;
  }
  // Must come before the first MsxmlDocument is made. The COM objects are locals of the check
  // functions, so they are released before CoUninitialize runs.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  try {
    check_file_store(argv[1]);
    check_handles_and_backups(argv[1]);
    check_code_pages();
    check_document(argv[1]);
    check_registry();
    check_registry_files(argv[1]);
    check_text_and_paths();
    check_notices();
    check_handles();
  } catch (const std::exception& e) {
    // An exception that escapes a check function counts as one failure. The functions after it are
    // not run, but the totals are still printed.
    check(false, "no unexpected exception", e.what());
  }
  CoUninitialize();
  return client::report();
}
