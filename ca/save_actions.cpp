// The six Save operations as custom actions: an immediate Prepare action that reads the package's
// properties into the deferred Save action's CustomActionData, and the deferred Save action itself.
#include <windows.h>
#include <dpapi.h>
#include <objbase.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <quelvar/outcome.h>
#include <quelvar/web_config.h>

#include "base/error.h"
#include "ca/action_data.h"
#include "ca/installer_session.h"
#include "ca/keeping_file_store.h"
#include "ca/save_list.h"
#include "component/notice.h"
#include "component/platform.h"
#include "platform/win32/wide.h"
#include "settings/file_store.h"
#include "settings/save_runs.h"
#include "settings/section_update.h"

namespace quelvar::ca {
namespace {

// One value of a save, on its way from a package property to a CustomActionData field. A field
// name must be unique within its kind and must not be "token" or "folder": prepare() puts those
// two first, and field_value() returns the first match.
struct Parameter {
  const char* field;     // its name in CustomActionData
  const char* property;  // the package's property, after "QUELVAR_<PREFIX>_"
  bool secret = false;   // never logged; the package must hide it and the data that carries it
  bool optional = false; // may be empty without being listed in QUELVAR_EMPTY_VALUES
};

// Describes one save as data, so that prepare() and save() serve every kind. `request` takes the
// values by position: its v[i] is the value of parameters[i], and both functions fill the vector
// in that order. Adding, removing or moving a parameter means changing the lambda with it, as the
// compiler does not check the indexes.
struct SaveKind {
  const char* name;    // QuelvarPrepare<name> and QuelvarSave<name>
  const char* prefix;  // the properties' QUELVAR_<prefix>_...
  std::vector<Parameter> parameters;
  SaveRequest (*request)(const std::vector<std::string>& values);
};

// The password is the one secret and the port the one optional value in these tables. An empty
// DB2_PORT therefore passes without being listed in QUELVAR_EMPTY_VALUES, while an empty CATALOG
// does not.
const SaveKind kDatabaseSettings{
    "DatabaseSettings",
    "DB",
    {{"type", "TYPE"},
     {"user", "USER"},
     {"password", "PASSWORD", true},
     {"catalog", "CATALOG"},
     {"data_source", "DATA_SOURCE"},
     {"db2_port", "DB2_PORT", false, true}},
    [](const std::vector<std::string>& v) -> SaveRequest { return DatabaseSettings{v[0], v[1], v[2], v[3], v[4], v[5]}; }};
const SaveKind kArchiveSettings{
    "ArchiveSettings",
    "ARCHIVE",
    {{"server", "SERVER"},
     {"sql_database", "DATABASE"},
     {"owner", "OWNER"},
     {"rfid_read_table", "RFID_READ_TABLE"},
     {"container_detail_table", "CONTAINER_DETAIL_TABLE"},
     {"order_line_table", "ORDER_LINE_TABLE"},
     {"order_header_table", "ORDER_HEADER_TABLE"},
     {"oracle_database", "ORACLE_DATABASE"},
     {"database_link", "DATABASE_LINK"}},
    [](const std::vector<std::string>& v) -> SaveRequest {
      return ArchiveSettings{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
    }};
const SaveKind kWebserviceUrls{
    "WebserviceUrls",
    "URLS",
    {{"sync_back", "SYNC_BACK"},
     {"encoding", "ENCODING"},
     {"print", "PRINT"},
     {"company_catalog", "COMPANY_CATALOG"},
     {"validation_file", "VALIDATION_FILE"}},
    [](const std::vector<std::string>& v) -> SaveRequest { return WebserviceUrls{v[0], v[1], v[2], v[3], v[4]}; }};
const SaveKind kRemotingSettings{
    "RemotingSettings",
    "REMOTING",
    {{"service_name", "SERVICE_NAME"}, {"channel_type", "CHANNEL_TYPE"}, {"host", "HOST"}, {"port", "PORT"}},
    [](const std::vector<std::string>& v) -> SaveRequest { return RemotingSettings{v[0], v[1], v[2], v[3]}; }};
const SaveKind kDozareRuzedozClientSettings{
    "DozareRuzedozClientSettings",
    "DOZARE_RUZEDOZ",
    {{"palletizer_web_service", "PALLETIZER_WEB_SERVICE"}, {"validation_location", "VALIDATION_LOCATION"}},
    [](const std::vector<std::string>& v) -> SaveRequest { return DozareRuzedozClientSettings{v[0], v[1]}; }};
const SaveKind kPalletValidatorClientSettings{
    "PalletValidatorClientSettings",
    "PALLET_VALIDATOR",
    {{"url", "URL"}},
    [](const std::vector<std::string>& v) -> SaveRequest { return PalletValidatorClientSettings{v[0]}; }};

constexpr int kHideTarget = 0x2000;  // msidbCustomActionTypeHideTarget: the installer logs no data

// For the database kind and "PASSWORD" this gives QUELVAR_DB_PASSWORD.
std::string property_name(const SaveKind& kind, const char* suffix) {
  return std::string("QUELVAR_") + kind.prefix + "_" + suffix;
}
// Names two things at once: the deferred action in the package's CustomAction table, and the
// property prepare() fills for it. The installer passes that property on as the action's
// CustomActionData, so the two must be spelled alike.
std::string save_action(const SaveKind& kind) { return std::string("QuelvarSave") + kind.name; }

// Picks the run by the request's type. For each alternative just one branch is compiled in; a new
// SaveRequest type without a branch would make the lambda return void, and std::visit, which needs
// one return type, would not compile.
SaveRun run_of(const SaveRequest& request) {
  return std::visit(
      [](const auto& values) {
        using T = std::decay_t<decltype(values)>;
        if constexpr (std::is_same_v<T, DatabaseSettings>) return database_settings_run(values);
        if constexpr (std::is_same_v<T, ArchiveSettings>) return archive_settings_run(values);
        if constexpr (std::is_same_v<T, WebserviceUrls>) return webservice_urls_run(values);
        if constexpr (std::is_same_v<T, RemotingSettings>) return remoting_settings_run(values);
        if constexpr (std::is_same_v<T, DozareRuzedozClientSettings>) return dozare_ruzedoz_client_run(values);
        if constexpr (std::is_same_v<T, PalletValidatorClientSettings>) return pallet_validator_client_run(values);
      },
      request);
}

// Matches whole entries, with case and spaces counting: "A; B" lists "A" and " B", not "B". An
// empty list is one empty entry, which matches no property name.
bool listed(const std::string& list, const std::string& name) {
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(';', start), list.size());
    if (list.compare(start, end - start, name) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string new_install_token() {
  GUID guid{};
  if (FAILED(CoCreateGuid(&guid))) fail("cannot make a name for the copies kept for the rollback");
  // The GUID without dashes or braces: 8 + 4 + 4 + 16 hex digits make 32 characters, plus the
  // terminator. Only hex digits come out, so the token can stand in a file name.
  char text[33];
  std::snprintf(text, sizeof text, "%08lx%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x", static_cast<unsigned long>(guid.Data1),
                guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

// The password travels in CustomActionData sealed for this machine (DPAPI, machine scope: the
// immediate action runs as the user, the deferred one as the system), as hex digits. Even where an
// installer writes the data to its log regardless of MsiHiddenProperties, the log holds no password.
std::string seal(const std::string& secret) {
  // DATA_BLOB has no const form; the cast only fits the type, as CryptProtectData reads its input
  // and writes to `out`.
  DATA_BLOB in{static_cast<DWORD>(secret.size()), reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"Quelvar", nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN,
                        &out)) {
    fail("cannot seal the password for the deferred action: " + win32::describe_error(GetLastError()));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  // Two digits a byte, high half first: 0x3F becomes "3f". unseal() relies on these lower-case
  // digits.
  for (DWORD i = 0; i < out.cbData; ++i) {
    text += kHex[out.pbData[i] >> 4];
    text += kHex[out.pbData[i] & 0xF];
  }
  // The call allocates the output blob, and its caller must release it with LocalFree.
  LocalFree(out.pbData);
  return text;
}

// Reverses seal(), and works only on the machine that sealed the text. The digits are not checked:
// text that seal() did not write gives other bytes, which are left for CryptUnprotectData to
// refuse.
std::string unseal(const std::string& text) {
  auto digit = [](char c) { return c >= 'a' ? c - 'a' + 10 : c - '0'; };
  std::string bytes;
  // "3f" gives 3 * 16 + 15 = 63, the byte 0x3F. The bound i + 1 keeps the second digit inside the
  // text, so a single digit left at the end is dropped.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) bytes += static_cast<char>(digit(text[i]) * 16 + digit(text[i + 1]));
  DATA_BLOB in{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    fail(ErrorKind::Usage, "cannot open the sealed password of the custom action data: " +
                               win32::describe_error(GetLastError()));
  }
  // Built from the blob's length, since the plain bytes carry no terminator. The blob is wiped
  // after this copy and before it is freed, so the password does not stay behind in released
  // memory from this buffer.
  std::string secret(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return secret;
}

// Immediate: the package's properties into the deferred action's data, and the file into the list
// the rollback and commit actions work through.
void prepare(InstallerSession& session, const SaveKind& kind) {
  const std::string folder_property = property_name(kind, "FOLDER");
  // The folder is formatted, so that a package can give it as [INSTALLFOLDER]; the values are not:
  // a password may hold brackets.
  const std::string folder = session.formatted(session.property(folder_property));
  if (folder.empty()) fail(ErrorKind::Usage, "the property " + folder_property + " (the folder to save into) is empty");
  const std::string may_be_empty = session.property("QUELVAR_EMPTY_VALUES");
  std::vector<std::string> values;
  bool carries_secret = false;
  for (const Parameter& parameter : kind.parameters) {
    const std::string name = property_name(kind, parameter.property);
    values.push_back(session.property(name));
    // An empty property looks the same as one the package never set, so it is refused unless the
    // parameter or the package says that empty is meant.
    if (values.back().empty() && !parameter.optional && !listed(may_be_empty, name)) {
      fail(ErrorKind::Usage, "the property " + name + " is empty; to write an empty value, list " + name +
                                 " in QUELVAR_EMPTY_VALUES");
    }
    // An empty secret discloses nothing, so the package needs no hiding for it.
    if (parameter.secret && !values.back().empty()) {
      carries_secret = true;
      const auto type = session.custom_action_type(save_action(kind));
      // The password could reach the log by three ways: its own property, the property that
      // carries the deferred data, and the action's data when it is run. Each needs its own
      // setting. An action type that cannot be read counts as not hidden. The check comes before
      // any data is set, so a refused package gets no data property.
      if (!session.hidden(name) || !session.hidden(save_action(kind)) || !type || !(*type & kHideTarget)) {
        fail(ErrorKind::Usage, "the package would show " + name + " in the installer's log: list " + name + " and " +
                                   save_action(kind) + " in MsiHiddenProperties and give the custom action " +
                                   save_action(kind) + " the type bit 8192 (hide target)");
      }
    }
  }
  // The first Prepare action of the install makes the token and stores it in a property; later
  // ones find it there. Sharing it lets a second save of the same file meet the first one's kept
  // copy, and lets one list serve the rollback of all of them.
  std::string token = session.property(kInstallTokenProperty);
  if (token.empty()) {
    token = new_install_token();
    session.set_property(kInstallTokenProperty, token);
  }
  std::vector<Field> data{{"token", token}, {"folder", folder}};
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Parameter& parameter = kind.parameters[i];
    // Sealing depends on the parameter, not on the value: an empty password is sealed too, because
    // save() unseals each secret field without looking.
    data.push_back({parameter.field, parameter.secret ? seal(values[i]) : values[i]});
  }
  session.set_property(save_action(kind), encode_fields(data));

  // The request is built here from the plain values just to learn the file's name; nothing is
  // saved yet. The rollback derives the kept copy's path from this text, so it must name the file
  // the deferred save will replace.
  const std::string file = compose_path(folder, run_of(kind.request(values)).file_name, '\\');
  add_to_save_list(session, token, file);
  session.log(save_action(kind) + " will save " + file + (carries_secret ? " (its password is hidden)" : ""));
}

const char* status_text(EntryStatus status) {
  switch (status) {
    case EntryStatus::Changed: return "changed";
    case EntryStatus::Unchanged: return "unchanged";
    case EntryStatus::NotPresent: return "not present";
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets the compiler
  // warn when a new status is not handled.
  return "?";
}

// Deferred, in the system context: the save, with the previous bytes kept for the rollback.
void save(InstallerSession& session, const SaveKind& kind) {
  // A deferred action cannot read the package's properties, so all that the save needs must have
  // been put into this data by prepare(). A missing field throws before any file is touched.
  const std::vector<Field> data = decode_fields(session.property("CustomActionData"));
  std::vector<std::string> values;
  for (const Parameter& parameter : kind.parameters) {
    const std::string& value = field_value(data, parameter.field);
    values.push_back(parameter.secret ? unseal(value) : value);
  }
  const SaveRequest request = kind.request(values);

  Platform platform = default_platform();
  // No notice: a box would wait for a click that a silent install never gives. The outcome says it.
  platform.notice = nullptr;
  // The platform's store is moved into the wrapper, which then takes its place, so the saves made
  // through this platform keep a copy first. The token must be the one in the rollback list, or
  // the kept copies would not be found.
  platform.files = std::make_unique<KeepingFileStore>(std::move(platform.files), field_value(data, "token"));
  WebConfig web = make_web_config(std::move(platform));
  const SaveOutcome outcome = web.save(field_value(data, "folder"), request);
  // The entries are logged before the outcome is checked, so a failed save still leaves in the log
  // what was reported for each key.
  for (const ReportEntry& entry : outcome.report.entries) {
    session.log(outcome.file + ", " + entry.section + ", " + entry.key + ": " + status_text(entry.status));
  }
  // Throwing makes run_action return ERROR_INSTALL_FAILURE. The warnings and the "saved" line
  // below are thus written for successful saves only.
  if (!outcome.ok()) fail(outcome.error->kind, outcome.error->message);
  for (const std::string& warning : outcome.warnings) session.log(outcome.file + ": " + warning);
  session.log("saved " + outcome.file);
}

}  // namespace
}  // namespace quelvar::ca

// Defines the two exported entry points of one kind. `kind` is pasted into both function names and
// into the constant's name, so a SaveKind constant k<kind> must exist in quelvar::ca. run_action
// catches what the bodies throw, so no exception crosses into the installer.
#define QUELVAR_SAVE_ACTIONS(kind)                                                                           \
  extern "C" UINT __stdcall Prepare##kind(MSIHANDLE handle) {                                                \
    return quelvar::ca::run_action(handle, [](auto& session) { quelvar::ca::prepare(session, quelvar::ca::k##kind); }); \
  }                                                                                                          \
  extern "C" UINT __stdcall Save##kind(MSIHANDLE handle) {                                                   \
    return quelvar::ca::run_action(handle, [](auto& session) { quelvar::ca::save(session, quelvar::ca::k##kind); });    \
  }

// Gives PrepareDatabaseSettings and SaveDatabaseSettings, both working from kDatabaseSettings.
// These are the DLL's function names; the package's action must still be called
// QuelvarSaveDatabaseSettings, as save_action() spells it.
QUELVAR_SAVE_ACTIONS(DatabaseSettings)
QUELVAR_SAVE_ACTIONS(ArchiveSettings)
QUELVAR_SAVE_ACTIONS(WebserviceUrls)
QUELVAR_SAVE_ACTIONS(RemotingSettings)
QUELVAR_SAVE_ACTIONS(DozareRuzedozClientSettings)
QUELVAR_SAVE_ACTIONS(PalletValidatorClientSettings)
