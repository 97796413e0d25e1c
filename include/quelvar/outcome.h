#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <quelvar/error_kind.h>
#include <quelvar/report.h>

namespace quelvar {

// A failure as an operation met it: its kind for a program, its description for a person (never a
// value the caller passed in).
struct OperationError {
  ErrorKind kind = ErrorKind::Io;
  std::string message;
};

// The values of each Save operation, named for what they are.
struct DatabaseSettings {
  std::string type;  // db2, sqlserver or oracle, as the caller wrote it
  std::string user;
  std::string password;
  std::string catalog;
  std::string data_source;
  std::string db2_port;
};
// True when a database save of this type writes a db2 connection, and so the port: the type is
// recognised whatever its case and surrounding spaces.
bool is_db2_type(const std::string& type);
struct ArchiveSettings {
  std::string server;
  std::string sql_database;
  std::string owner;
  std::string rfid_read_table;
  std::string container_detail_table;
  std::string order_line_table;
  std::string order_header_table;
  std::string oracle_database;
  std::string database_link;
};
struct WebserviceUrls {
  std::string sync_back;
  std::string encoding;
  std::string print;
  std::string company_catalog;
  std::string validation_file;
};
struct RemotingSettings {
  std::string service_name;
  std::string channel_type;
  std::string host;
  std::string port;
};
struct DozareRuzedozClientSettings {
  std::string palletizer_web_service;
  std::string validation_location;
};
struct PalletValidatorClientSettings {
  std::string url;
};
using SaveRequest = std::variant<DatabaseSettings, ArchiveSettings, WebserviceUrls, RemotingSettings,
                                 DozareRuzedozClientSettings, PalletValidatorClientSettings>;

enum class WritePolicy {
  Always,     // replace the file even when no value changed (identical bytes)
  IfChanged,  // leave the file alone (inode, modification time) when no value changed
};

struct SaveOptions {
  bool dry_run = false;  // load, walk and check; write nothing
  bool strict = false;   // a recognised key absent from its section fails the save, nothing written
  WritePolicy write = WritePolicy::Always;
  // Before the file is replaced, keep the bytes it held (those the save read, under its lock) in a new
  // file beside it, "NAME.YYYYMMDDTHHMMSSZ.bak" in UTC ("...Z-2.bak" and on when that name is taken),
  // with the file's owner and mode (on Windows, its access list). Only when the file is written: not on a dry run, not when
  // nothing changed under WritePolicy::IfChanged. A backup that cannot be made fails the save, and
  // nothing is replaced.
  bool backup = false;
  // How long another save of the same file may keep this one waiting before it fails as busy;
  // unset: the file store's own wait (30 s unless the platform chose another).
  std::optional<std::chrono::milliseconds> lock_wait;
  // The report's entries carry the old and new value of what they name. A caller that shows no values
  // (a quiet command) turns this off: the entries then keep their section, key and status with empty
  // values, and a save of thousands of long values does not hold a copy of each twice over.
  bool report_values = true;
};

// What one save did. `file` is the composed path whatever the outcome; `report` says what each
// recognised entry became (never a password's value); `wrote` is true only when the file was
// replaced. Every decision (strict, if-changed) is taken inside the save's one lock hold.
struct SaveOutcome {
  std::string file;
  UpdateReport report;
  bool wrote = false;
  std::string backup_file;  // the backup's path when SaveOptions::backup made one
  // Said, not failed (a strict save fails on each instead), without the file's name: a database type
  // no provider is known for, each key the file lacks, other hard links that keep the old content.
  std::vector<std::string> warnings;
  std::optional<OperationError> error;
  bool ok() const { return !error; }
};

// Where installed products are listed, below HKEY_LOCAL_MACHINE.
inline constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// One Uninstall subkey as the lookup read it.
struct UninstallMatch {
  std::uint32_t index = 0;  // its place in the registry's enumeration order
  std::string subkey;
  std::string display_name;
  std::string display_version;
  bool has_uninstall_string = false;
  std::string uninstall_string;  // as stored
  std::string quiet_command;     // every "/I" replaced by "/q /x"
  std::size_t replacements = 0;  // how many "/I" were replaced: 0 means the command is not rewritten
};

// What the walk saw, for a person wondering why it found (or did not find) a product.
struct LookupDetails {
  bool root_opened = false;
  bool counted = false;
  std::uint32_t sub_keys = 0;
  std::vector<std::uint32_t> unreadable;   // indexes whose enumeration failed
  std::vector<UninstallMatch> same_name;   // later entries with the matching display name
  std::vector<UninstallMatch> near_misses; // equal but for case or surrounding white space
};

struct LookupOptions {
  bool explain = false;     // fill `explanation` (from the same walk that finds the match)
  // When the view asked for gives no command (no match, or a match without an UninstallString), also
  // look in the other view, where a platform offers it; only a hint: its failure is not an error.
  bool other_view = false;
};

struct LookupOutcome {
  std::optional<UninstallMatch> match;  // the first match in the registry's order
  std::optional<LookupDetails> explanation;
  std::optional<UninstallMatch> in_other_view;
  std::optional<OperationError> error;
  bool ok() const { return !error; }
};

// Every Uninstall subkey in the registry's order, read as the lookup reads it.
struct ProductListing {
  bool root_opened = false;
  std::vector<UninstallMatch> products;
  std::vector<std::uint32_t> unreadable;  // indexes whose enumeration failed
  std::optional<OperationError> error;
  bool ok() const { return !error; }
};

// One entry some Save operation writes, as the file holds it now. A secret entry (the password) never
// carries its value; `present` false means the section or the key is not in the file.
struct CurrentSetting {
  std::string section;
  std::string key;
  bool present = false;
  bool has_value = false;  // an entry without a value attribute, which a save refuses
  std::string value;
  bool secret = false;
  // When not present: the section's key that differs from `key` only in case, which no save writes.
  std::string key_in_other_case = {};
};

// One settings file of a folder, read through the same strict load as a save and never written.
struct SettingsFile {
  std::string file;       // the folder with the file name appended
  std::string file_name;  // "Web.config", ...
  bool present = false;   // false: there is no such file in the folder
  std::vector<CurrentSetting> entries;  // for a file not there, what a save writes in it, none present
  std::optional<OperationError> error;  // the file is there but did not load
};

// Every settings file a Save operation writes, in a fixed order, whether the folder holds it or not.
struct ShowOutcome {
  std::vector<SettingsFile> files;
  std::optional<OperationError> error;  // nothing could be read at all
  bool ok() const { return !error; }
};

}  // namespace quelvar
