/*
 * Builds the list of settings that the save runs write, and reads one settings file against such a
 * list. The runs are merged by file name, then by section, then by key, so a file touched by
 * several runs ends up as one entry. The reader takes one such entry, parses the file and matches
 * the child elements of each section to the rules by key. A secret's value is kept out of the
 * result, which then tells only whether there is one.
 */
#include "settings/settings_reading.h"

#include <algorithm>

#include "base/ascii_case.h"
#include "settings/file_store.h"
#include "settings/save_runs.h"
#include "settings/xml_document.h"

namespace quelvar {
namespace {

// Merges `run` into the entry of its file, keeping the first order in which sections and keys appear.
void add_run(std::vector<SaveRun>& files, const SaveRun& run) {
  auto file = std::find_if(files.begin(), files.end(), [&](const SaveRun& f) { return f.file_name == run.file_name; });
  // `insert` returns an iterator to the new element, needed because growing the vector may
  // invalidate the earlier ones.
  if (file == files.end()) file = files.insert(files.end(), SaveRun{run.file_name, {}});
  for (const Pass& pass : run.passes) {
    auto section = std::find_if(file->passes.begin(), file->passes.end(),
                                [&](const Pass& p) { return p.section == pass.section; });
    if (section == file->passes.end()) section = file->passes.insert(file->passes.end(), Pass{pass.section, {}});
    for (const KeyRule& rule : pass.rules) {
      if (!rule.value) continue;
      // The first rule for a key wins, so its secret flag is the one a reader sees.
      const bool known = std::any_of(section->rules.begin(), section->rules.end(),
                                     [&](const KeyRule& r) { return r.key == rule.key; });
      if (!known) section->rules.push_back(rule);
    }
  }
}

}  // namespace

std::vector<SaveRun> recognised_settings() {
  // The runs themselves say what they write; db2 is the type under which the database run writes
  // every key it knows.
  std::vector<SaveRun> files;
  // The order of these calls decides the order of the files in the result.
  add_run(files, database_settings_run({"db2", {}, {}, {}, {}, {}}));
  add_run(files, archive_settings_run({}));
  add_run(files, webservice_urls_run({}));
  add_run(files, remoting_settings_run({}));
  add_run(files, dozare_ruzedoz_client_run({}));
  add_run(files, pallet_validator_client_run({}));
  return files;
}

std::vector<CurrentSetting> read_current_entries(const std::string& path, const SaveRun& recognised,
                                               XmlDocument& document, FileStore& files) {
  const std::string bytes = files.read(path);
  document.parse(bytes, path);
  std::vector<CurrentSetting> entries;
  for (const Pass& pass : recognised.passes) {
    std::vector<bool> seen(pass.rules.size(), false);
    std::vector<std::string> keys;  // every key of the section, for the case hint
    if (const XmlDocument::Node section = document.find_element(pass.section)) {
      for (auto child = document.first_child(section); child; child = document.next_sibling(child)) {
        if (document.kind(child) != XmlDocument::Kind::Element) continue;
        const auto key = document.attribute(child, "key");
        if (!key) continue;
        // Collected before the rule lookup, so that keys no rule matches can still serve the case
        // hint.
        keys.push_back(*key);
        const auto rule =
            std::find_if(pass.rules.begin(), pass.rules.end(), [&](const KeyRule& r) { return r.key == *key; });
        if (rule == pass.rules.end()) continue;
        seen[static_cast<std::size_t>(rule - pass.rules.begin())] = true;
        CurrentSetting entry{pass.section, *key, true, false, {}, rule->secret, {}};
        if (const auto value = document.attribute(child, "value")) {
          entry.has_value = true;
          if (!rule->secret) entry.value = *value;
        }
        // The search goes on after a match, so a key that stands twice gives two entries.
        entries.push_back(std::move(entry));
      }
    }
    // For rules A, B, C and a section holding only B, the entries are B, A, C. A missing section
    // reports them all here.
    for (std::size_t i = 0; i < pass.rules.size(); ++i) {
      if (!seen[i]) {
        entries.push_back({pass.section, pass.rules[i].key, false, false, {}, pass.rules[i].secret,
                           same_but_for_case(pass.rules[i].key, keys)});
      }
    }
  }
  return entries;
}

}  // namespace quelvar
