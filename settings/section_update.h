#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quelvar {

class XmlDocument;
class FileStore;
class CharEncoder;

// What to do with an entry whose `key` is exactly `key`: write `value`, or leave it alone when empty.
struct KeyRule {
  std::string key;
  std::optional<std::string> value;
  bool secret = false;  // the value is never shown, not even in a report
};

struct Pass {
  std::string section;
  std::vector<KeyRule> rules;
};

struct SaveRun {
  std::string file_name;
  std::vector<Pass> passes;
};

enum class EntryStatus { Changed, Unchanged, NotPresent };

struct ReportEntry {
  std::string section;
  std::string key;
  EntryStatus status;
  std::string old_value;
  std::string new_value;
  bool secret;
};

struct UpdateReport {
  std::string file;
  bool saved = false;
  std::vector<ReportEntry> entries;
};

struct EngineParts {
  std::function<XmlDocument&()> document;  // the reused document, created on first use
  std::function<std::unique_ptr<XmlDocument>()> make_document;  // a fresh one for the check before writing
  FileStore& files;
  CharEncoder& encoder;
  char path_separator;
};

// Appends the file name to the folder (writing the result back into `folder` at once), loads the file,
// walks the passes' sections and writes the recognised keys' values, then saves the file in place
// unless `dry_run`. Throws Error on any failure; the file is only written as the last step.
UpdateReport section_update(std::string& folder, const SaveRun& run, const EngineParts& parts, bool dry_run);

std::string compose_path(const std::string& folder, const std::string& file_name, char separator);

}  // namespace quelvar
