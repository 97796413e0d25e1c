#include "settings/section_update.h"

#include <chrono>
#include <cstdio>

#include "base/ascii_case.h"
#include "base/error.h"
#include "settings/char_encoder.h"
#include "settings/file_store.h"
#include "settings/patch.h"
#include "settings/verify.h"
#include "settings/xml_document.h"

namespace quelvar {
namespace {

// Larger sections overflow the signed 16-bit entry counter that callers of this format rely on.
constexpr long kMaxEntries = 32767;

std::string where(const std::string& path, const XmlDocument& doc, XmlDocument::Node node) {
  return path + ":" + std::to_string(doc.line(node)) + ": ";
}

// Room for `more` at once in a vector that is full and already holds many: a save that changes
// thousands of entries would otherwise also hold the copies its arrays leave behind as they double,
// and one that changes a few reserves nothing.
template <typename T>
void make_room(std::vector<T>& items, std::size_t more) {
  constexpr std::size_t kMany = 1024;
  if (items.size() == items.capacity() && items.size() >= kMany) items.reserve(items.size() + more);
}

// Tells a text kept out of the heap that the walk has read it up to the end of `entry`'s start tag.
// Only there is the end asked of the document: for a text in memory the call would be all there is.
void passed_over(const XmlDocument& doc, const FileText& text, XmlDocument::Node entry) {
  if (!text.kept_elsewhere()) return;
  if (const auto tag_end = doc.start_tag_end(entry)) text.passed(*tag_end);
}

const KeyRule* rule_for(const Pass& pass, const std::string& key) {
  for (const KeyRule& rule : pass.rules) {
    if (rule.key == key) return &rule;
  }
  return nullptr;
}

void walk(const Pass& pass, const XmlDocument& doc, const FileText& text, const std::string& path, bool report_values,
          std::vector<ValueEdit>& edits, EditedValues& edited, UpdateReport& report) {
  using Kind = XmlDocument::Kind;
  const XmlDocument::Node section = doc.find_element(pass.section);
  // The first section in document order is the one to edit; when an entity brings it, its text is
  // the entity's, which an edit in place cannot reach, and editing a later one would be a guess.
  if (doc.entity_brings_element_before(pass.section, section)) {
    fail(ErrorKind::SectionMissing, path + ": the first section '" + pass.section +
         "' comes from an entity reference, whose text cannot be edited in place; nothing was written");
  }
  if (!section) fail(ErrorKind::SectionMissing, path + ": there is no section '" + pass.section + "'");

  long count = 0;
  for (auto child = doc.first_child(section); child; child = doc.next_sibling(child)) {
    if (doc.kind(child) != Kind::WhitespaceText && ++count > kMaxEntries) {
      fail(ErrorKind::InvalidValue, where(path, doc, section) + "section '" + pass.section + "' has more than " +
                                      std::to_string(kMaxEntries) + " entries");
    }
  }

  std::vector<bool> seen(pass.rules.size(), false);
  std::vector<bool> checked(pass.rules.size(), false);  // a rule's value is checked at its first change
  for (auto child = doc.first_child(section); child; child = doc.next_sibling(child)) {
    const Kind kind = doc.kind(child);
    if (kind == Kind::WhitespaceText || kind == Kind::Comment) continue;
    if (kind != Kind::Element) {
      fail(ErrorKind::InvalidValue,
           where(path, doc, child) + "section '" + pass.section + "' holds something that is not an entry");
    }
    passed_over(doc, text, child);
    const auto key = doc.attribute(child, "key");
    if (!key) {
      fail(ErrorKind::InvalidValue,
           where(path, doc, child) + "an entry of section '" + pass.section + "' has no key attribute");
    }
    const KeyRule* rule = rule_for(pass, *key);
    if (!rule || !rule->value) continue;
    const auto old_value = doc.attribute(child, "value");
    if (!old_value) {
      fail(ErrorKind::InvalidValue,
           where(path, doc, child) + "entry '" + *key + "' of section '" + pass.section + "' has no value attribute");
    }
    const auto index = static_cast<std::size_t>(rule - pass.rules.data());
    seen[index] = true;
    const bool changed = *old_value != *rule->value;
    if (changed) {
      if (!checked[index]) check_xml_value(*rule->value, *key);
      checked[index] = true;
      const std::size_t number = doc.element_number(child);
      make_room(edits, static_cast<std::size_t>(count));
      edits.push_back({number, doc.name(child), *key, *rule->value, doc.start_tag_end(child)});
      edited.insert_or_assign(number, EditedValue{child, *rule->value});
    }
    ReportEntry entry{pass.section, *key, changed ? EntryStatus::Changed : EntryStatus::Unchanged, {}, {},
                      rule->secret, {}};
    if (!rule->secret && report_values) {
      entry.old_value = *old_value;
      entry.new_value = *rule->value;
    }
    make_room(report.entries, static_cast<std::size_t>(count));
    report.entries.push_back(std::move(entry));
  }
  // Every key of the section, for the hint at a key that differs only in case: read again only when
  // a rule found no entry, since a section may hold thousands.
  bool missing = false;
  for (std::size_t i = 0; i < pass.rules.size(); ++i) missing = missing || (pass.rules[i].value && !seen[i]);
  std::vector<std::string> keys;
  for (auto child = missing ? doc.first_child(section) : nullptr; child; child = doc.next_sibling(child)) {
    if (doc.kind(child) != Kind::Element) continue;
    passed_over(doc, text, child);
    keys.push_back(*doc.attribute(child, "key"));
  }
  for (std::size_t i = 0; i < pass.rules.size(); ++i) {
    const KeyRule& rule = pass.rules[i];
    if (rule.value && !seen[i]) {
      report.entries.push_back(
          {pass.section, rule.key, EntryStatus::NotPresent, {}, {}, rule.secret, same_but_for_case(rule.key, keys)});
    }
  }
}

// The warnings' one wording, which every face passes on as it is.
std::string missing_key_warning(const ReportEntry& entry) {
  std::string out = entry.section + " has no key " + entry.key;
  if (!entry.key_in_other_case.empty()) {
    out += "; it has " + entry.key_in_other_case + ", which differs only in case (keys are case-sensitive)";
  }
  return out + "; it was not written";
}

// `replaced` false: the replacement did not happen (a dry run, a strict refusal), "would keep".
std::string other_links_warning(std::size_t others, bool replaced) {
  const bool one = others == 1;
  return std::to_string(others) + " other hard link" + (one ? "" : "s") + " to this file " +
         (!replaced ? "would keep" : one ? "keeps" : "keep") +
         " the old content: a save replaces the file under this name only";
}

// ".YYYYMMDDTHHMMSSZ": now, in UTC, to the second.
std::string utc_stamp() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const year_month_day date{floor<days>(now)};
  const hh_mm_ss time{now - floor<days>(now)};
  char stamp[24];
  std::snprintf(stamp, sizeof stamp, ".%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return stamp;
}

constexpr int kMostBackupsASecond = 100;

// The bytes the save read, kept beside the file under a dated name that no other file has.
std::string keep_backup(const std::string& path, std::string_view original, FileStore& files) {
  const std::string stamp = utc_stamp();
  try {
    for (int n = 1; n <= kMostBackupsASecond; ++n) {
      std::string suffix = stamp;
      if (n > 1) suffix.append("-").append(std::to_string(n));
      suffix.append(".bak");
      std::string made = files.create_beside(path, suffix, original);
      if (!made.empty()) return made;
    }
  } catch (const Error& e) {
    fail(e.kind(), path + ": not saved, because its backup could not be made: " + e.what());
  }
  fail(ErrorKind::Io, path + ": not saved, because its backup could not be made: " +
                          std::to_string(kMostBackupsASecond) + " backups of this second are there already");
}

}  // namespace

std::string compose_path(const std::string& folder, const std::string& file_name, char separator) {
  if (!folder.empty() && folder.back() == separator) return folder + file_name;
  return folder + separator + file_name;
}

std::string missing_keys(const UpdateReport& report) {
  std::string out;
  for (const ReportEntry& entry : report.entries) {
    if (entry.status != EntryStatus::NotPresent) continue;
    out += (out.empty() ? "" : ", ") + entry.section + " " + entry.key;
    if (!entry.key_in_other_case.empty()) out += " (it has " + entry.key_in_other_case + ")";
  }
  return out;
}

UpdateReport section_update(const std::string& path, const SaveRun& run, const EngineParts& parts,
                            const SaveOptions& options, std::vector<std::string>* warnings) {
  // Saves of one file take turns from before the read until after the replacement, so each applies
  // its values on top of the last, and a strict or if-changed save decides on the very bytes it
  // replaces; a dry run waits for a save in progress.
  const auto lock =
      parts.files.lock(path, options.dry_run ? FileStore::LockMode::Read : FileStore::LockMode::Write);
  XmlDocument& doc = parts.document();
  // The document keeps the text, and views in it what a large file holds most of: the values. Each
  // step below goes through the text in order and says what it passed, so that a text the store keeps
  // out of the heap needs only a few MB of it in memory at a time; the document lets it go at the end.
  struct Forget {
    XmlDocument& doc;
    ~Forget() { doc.forget(); }
  } forget{doc};
  const FileText& text = doc.parse_kept(parts.files.read_text(path), path);
  const std::string_view original = text.bytes();
  const Passed passed = [&text](std::size_t end) { text.passed(end); };

  UpdateReport report;
  report.file = path;
  std::vector<ValueEdit> edits;
  EditedValues edited;  // the last value written to an element wins, as in the patch
  for (const Pass& pass : run.passes) {
    walk(pass, doc, text, path, options.report_values, edits, edited, report);
    text.passed_all();
  }
  const bool changes = !edits.empty();

  // A run that changes nothing still saves, and then writes back the very same bytes. The unchanged
  // spans are written from `original` itself: no patched copy of a large file is made.
  PatchedText patched;
  if (changes) {
    patched = patch_in_place(original, std::move(edits), parts.encoder, path, passed);
    text.passed_all();
    check_patch(doc, original, patched, edited, parts.make_document, path, passed);
    text.passed_all();
  }

  parts.files.check_writable(path);
  // Counted on the file the lock holds: a strict save refuses the very links its replacement would leave.
  report.other_names = parts.files.names(path) - 1;
  const bool replaces = changes || options.write == WritePolicy::Always;
  if (options.strict) {
    const std::string missing = missing_keys(report);
    if (!missing.empty()) {
      fail(ErrorKind::SectionMissing, path + ": not saved, because the save is strict and the file lacks " + missing);
    }
    if (replaces && report.other_names > 0) {
      fail(ErrorKind::InvalidValue, path + ": not saved, because the save is strict and " +
                                        other_links_warning(report.other_names, false));
    }
  }
  if (warnings) {
    for (const ReportEntry& entry : report.entries) {
      if (entry.status == EntryStatus::NotPresent) warnings->push_back(missing_key_warning(entry));
    }
    if (replaces && report.other_names > 0) {
      warnings->push_back(other_links_warning(report.other_names, !options.dry_run));
    }
  }
  if (!options.dry_run && replaces) {
    if (options.backup) report.backup_file = keep_backup(path, original, parts.files);
    parts.files.replace_pieces(path, pieces_of(original, patched));
    report.saved = true;
  }
  return report;
}

}  // namespace quelvar
