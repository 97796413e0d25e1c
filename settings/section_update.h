#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <quelvar/outcome.h>
#include <quelvar/report.h>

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
  // Said to the caller, not failed: what the values mean that the caller may not expect (a database
  // type no provider is known for). Never a value the caller passed.
  std::vector<std::string> warnings = {};
};

struct EngineParts {
  std::function<XmlDocument&()> document;  // the reused document, created on first use
  std::function<std::unique_ptr<XmlDocument>()> make_document;  // a fresh one for the check before writing
  FileStore& files;
  CharEncoder& encoder;
};

// Loads the file at `path`, walks the passes' sections and writes the recognised keys' values, then
// saves the file in place unless `options` says not to: a dry run, or no value changed under
// WritePolicy::IfChanged (the report's `saved` then stays false). A strict save that finds a key
// missing, or a file with other hard links that its replacement would leave with the old content,
// fails. Every decision is taken under the one lock that spans read and replacement. `warnings`, when
// given, receives what the save says without failing (each key the file lacks, the other hard links
// when the file is replaced), without the file's name. Throws Error (with its kind) on any failure;
// the file is only written as the last step.
UpdateReport section_update(const std::string& path, const SaveRun& run, const EngineParts& parts,
                            const SaveOptions& options, std::vector<std::string>* warnings = nullptr);

// "section key, section key (it has Key), ...": the report's entries that are not in the file.
std::string missing_keys(const UpdateReport& report);

// The folder with the file name appended: `separator` in between unless the folder already ends in one.

std::string compose_path(const std::string& folder, const std::string& file_name, char separator);

}  // namespace quelvar
