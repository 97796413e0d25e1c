/*
 * Turns an UpdateReport into lines for people or one JSON object for scripts. Both forms walk the
 * entries in the report's order and share the status words and the escaping routine, which has a
 * switch for their differences. The text form shows values except those of secret entries; the
 * JSON form gives section, key and status, and no values.
 */
#include "cli/report.h"

#include <cstdio>
#include <string>

namespace quelvar::cli {
namespace {

const char* status_text(EntryStatus status) {
  switch (status) {
    case EntryStatus::Changed:
      return "changed";
    case EntryStatus::Unchanged:
      return "unchanged";
    case EntryStatus::NotPresent:
      return "not present";
  }
  return "";
}

std::string escaped(const std::string& text, bool json) {
  std::string out;
  for (const char ch : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the test for
    // control characters below.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || (!json && c == 0x7F)) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, json ? "\\u%04x" : "\\x%02x", c);
      out += buffer;
    } else {
      out += ch;
    }
  }
  return "\"" + out + "\"";
}

}  // namespace

std::string quoted(const std::string& text) { return escaped(text, false); }

std::string json_string(const std::string& text) { return escaped(text, true); }

std::string text_report(const UpdateReport& report, bool dry_run) {
  std::string out = (dry_run ? "would save " : "saved ") + report.file + "\n";
  if (report.other_names > 0) {
    const bool one = report.other_names == 1;
    out += "  note: " + std::to_string(report.other_names) + " other hard link" + (one ? "" : "s") + " to this file " +
           (dry_run ? "would keep" : one ? "keeps" : "keep") +
           " the old content: a save replaces the file under this name only\n";
  }
  for (const ReportEntry& entry : report.entries) {
    out += "  " + entry.section + " " + entry.key + ": " + status_text(entry.status);
    if (!entry.secret) {
      if (entry.status == EntryStatus::Changed) out += " " + quoted(entry.old_value) + " -> " + quoted(entry.new_value);
      if (entry.status == EntryStatus::Unchanged) out += " " + quoted(entry.old_value);
    }
    out += "\n";
  }
  return out;
}

// `file` and `error` come from the caller, so a report without entries still gives a complete
// object, with an empty "entries" array.
std::string json_report(const UpdateReport& report, const std::string& file, bool saved, const std::string& error) {
  std::string out = "{\"file\": " + json_string(file) + ", \"saved\": " + (saved ? "true" : "false");
  if (!error.empty()) out += ", \"error\": " + json_string(error);
  if (report.other_names > 0) out += ", \"other_hard_links\": " + std::to_string(report.other_names);
  out += ", \"entries\": [";
  bool first = true;
  for (const ReportEntry& entry : report.entries) {
    out += first ? "" : ", ";
    first = false;
    out += "{\"section\": " + json_string(entry.section) + ", \"key\": " + json_string(entry.key) +
           ", \"status\": \"" + status_text(entry.status) + "\"}";
  }
  return out + "]}\n";
}

}  // namespace quelvar::cli
