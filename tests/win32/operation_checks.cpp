// All seven operations through IDispatch, by position and by name, as C++ and script hosts call
// them, with the files on disk compared byte for byte against what a correct save writes.
#include <windows.h>
#include <oleauto.h>

#include <cwchar>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "Quelvar_h.h"
#include "client_checks.h"
#include "client_support.h"
#include "fixtures.h"

namespace client {
namespace {

#ifdef _WIN64
// Goes into the path expected for "Quelvar View": C:\Probe64\remove.exe in a 64-bit build,
// C:\Probe32\remove.exe in a 32-bit one. That shows which registry view the lookup reads.
constexpr const wchar_t* kBits = L"64";
#else
constexpr const wchar_t* kBits = L"32";
#endif

// One attribute value to replace in an expected file. `written` holds the bytes as they must stand
// in the file, already escaped and in the file's encoding, and not the text passed to the
// operation.
struct Change {
  const char* section;
  const char* key;
  std::string written;
};

// Applies the changes in turn, each to the result of the one before. Text outside the named values
// is carried over from the fixture, which is how the comparison also covers comments, quotes and
// line ends.
std::string changed(std::string text, std::initializer_list<Change> changes) {
  for (const Change& c : changes) text = with_value(std::move(text), c.section, c.key, c.written);
  return text;
}

// A fresh folder holding `file` with `fixture`; returns the folder.
std::wstring site(const std::wstring& work, const std::wstring& name, const std::wstring& file, const char* fixture) {
  const std::wstring folder = fresh_folder(work, name);
  write_file(folder + L"\\" + file, fixture);
  return folder;
}

// Demands exactly VARIANT_TRUE, which is -1; a variant holding the C++ value 1 does not pass.
bool is_true(const VARIANT& v) { return V_VT(&v) == VT_BOOL && V_BOOL(&v) == VARIANT_TRUE; }

// Text for a failed check only. It calls any nonzero value true, so "VT_BOOL true" next to a
// failed "returns true" with S_OK means a value other than VARIANT_TRUE.
std::string result_text(const VARIANT& v) {
  if (V_VT(&v) == VT_BOOL) return V_BOOL(&v) ? "VT_BOOL true" : "VT_BOOL false";
  return "vt " + std::to_string(V_VT(&v));
}

// `path_at`: the argument that holds configFilepath, which must come back naming the file; -1 when
// the caller checks that itself.
void check_saved(const std::string& label, const LateCall& call, const std::wstring& folder, const std::wstring& file,
                 const std::string& expected, int path_at = 0) {
  check(call.hr == S_OK && is_true(call.result), label + ": returns true",
        hex(call.hr) + " " + result_text(call.result));
  // By default argument 0 is checked. In a named call the path can sit elsewhere, so the index
  // follows the order in which the case lists its arguments.
  if (path_at >= 0) {
    check(call.text(path_at) == folder + L"\\" + file, label + ": configFilepath now names the file",
          utf8(call.text(path_at)));
  }
  const std::string actual = read_file(folder + L"\\" + file);
  check(actual == expected, label + ": the file holds exactly the new values", "got " + shown(actual));
  // The saved file must be the only entry; a temporary or backup file left by the save makes it
  // two.
  check(folder_entries(folder).size() == 1, label + ": nothing else is left in the folder");
}

// Looks up one display name, by position or with the parameter named, and hands back the HRESULT
// and result type besides the text. The length comes from SysStringLen, so a null BSTR reads as an
// empty string, and a result of another type gives a marker that matches no expected command.
std::wstring read_uninstall(IDispatch* object, const std::wstring& name, bool named, HRESULT* hr, VARTYPE* type) {
  LateCall call(object, L"GetUnInstallString", {ref(name)},
                named ? std::vector<std::wstring>{L"i_sDisplayName"} : std::vector<std::wstring>{});
  *hr = call.hr;
  *type = V_VT(&call.result);
  return V_VT(&call.result) == VT_BSTR ? std::wstring(V_BSTR(&call.result), SysStringLen(V_BSTR(&call.result)))
                                       : L"<not a string>";
}

// Puts an uninstall entry in the registry for as long as the object lives, so it must outlive the
// lookups that should find it. The key goes under HKEY_LOCAL_MACHINE, in the view of this build's
// architecture; if it cannot be created nothing is written and the lookup check fails instead.
class UninstallEntryOfOurOwn {
 public:
  UninstallEntryOfOurOwn(const std::wstring& key, const std::wstring& display_name, const std::wstring& command)
      : key_(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + key) {
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr) ==
        ERROR_SUCCESS) {
      // REG_SZ sizes are in bytes and include the terminating null. The omega name has 15
      // characters, so (15 + 1) * 2 = 32 bytes are written.
      RegSetValueExW(handle, L"DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(display_name.c_str()),
                     static_cast<DWORD>((display_name.size() + 1) * sizeof(wchar_t)));
      RegSetValueExW(handle, L"UninstallString", 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                     static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
      RegCloseKey(handle);
    }
  }
  // RegDeleteKeyW removes a key with its values but not one with subkeys; the constructor adds
  // values only, so this is enough.
  ~UninstallEntryOfOurOwn() { RegDeleteKeyW(HKEY_LOCAL_MACHINE, key_.c_str()); }

 private:
  std::wstring key_;
};

void check_uninstall(IDispatch* object) {
  // Entries added by the test script with the reg.exe of this architecture, plus one added here
  // whose name no narrow code page holds.
  UninstallEntryOfOurOwn omega(L"QuelvarOmega", L"Quelvar \u03A9mega \u6F22", L"C:\\\u03A9\\remove.exe /I");
  // Registry data may hold a lone surrogate; a name that holds the same one finds it.
  const std::wstring lone_name{L'Q', L'u', L'e', L'l', L'v', L'a', L'r', L' ', static_cast<wchar_t>(0xD800)};
  // Declared before the loop and destroyed after it, like `omega`, so both entries are present for
  // all the lookups.
  UninstallEntryOfOurOwn lone(L"QuelvarLoneSurrogate", lone_name, L"C:\\lone\\remove.exe /I");
  // Names must match exactly: other letter case or a trailing space finds nothing and gives the
  // empty string with S_OK. The commands come back edited, an upper-case /I turning into /q /x:
  // the stored "C:\lone\remove.exe /I" is expected as "C:\lone\remove.exe /q /x". A lower-case /i
  // is expected to remain.
  const struct {
    std::wstring name;
    std::wstring expected;
  } cases[] = {
      {L"Quelvar Test Product", L"MsiExec.exe /q /x{12345678-1234-1234-1234-123456789ABC}"},
      {L"Quelvar Lower", L"MsiExec.exe /i{12345678-1234-1234-1234-123456789ABC} /X"},
      {L"Quelvar View", std::wstring(L"C:\\Probe") + kBits + L"\\remove.exe /q /x /q /x"},
      {L"Quelvar No Command", L""},
      {L"quelvar test product", L""},
      {L"Quelvar Test Product ", L""},
      {L"Quelvar \u03A9mega \u6F22", L"C:\\\u03A9\\remove.exe /q /x"},
      {lone_name, L"C:\\lone\\remove.exe /q /x"},
  };
  for (const auto& c : cases) {
    for (bool named : {false, true}) {
      // Starts as a failure, with VT_EMPTY beside it, so the check can pass only on values that
      // the lookup really set.
      HRESULT hr = E_FAIL;
      VARTYPE type = VT_EMPTY;
      const std::wstring got = read_uninstall(object, c.name, named, &hr, &type);
      check(hr == S_OK && type == VT_BSTR && got == c.expected,
            "GetUnInstallString('" + utf8(c.name) + "')" + (named ? " by name" : ""),
            hex(hr) + " '" + utf8(got) + "'");
    }
  }
}

// Calls that must be turned away before an operation runs. They share one folder with an untouched
// fixture, and a single comparison at the end covers them all, so a call added here must be one
// that is refused.
void check_dispatch_errors(IDispatch* object, const std::wstring& work) {
  const std::wstring file = L"Web.config";
  const std::wstring folder = site(work, L"errors", file, kWebConfig);
  const std::wstring path = folder;
  {
    // Six arguments for an operation with five parameters. The path variable must also come back
    // as it was, since no path is composed for a refused call.
    LateCall call(object, L"SaveRemotingSettings", {ref(path), ref(L"a"), ref(L"b"), ref(L"c"), ref(L"d"), ref(L"e")});
    check(call.hr == DISP_E_BADPARAMCOUNT && call.text(0) == path, "one argument too many: DISP_E_BADPARAMCOUNT",
          hex(call.hr));
  }
  {
    LateCall call(object, L"SaveRemotingSettings", {ref(path), ref(L"a"), ref(L"b"), ref(L"c")});
    check(call.hr == DISP_E_BADPARAMCOUNT, "one argument too few: DISP_E_BADPARAMCOUNT", hex(call.hr));
  }
  {
    // Four of the five parameters are named. The one left out is required, so this is reported as
    // a missing parameter and not as a wrong count.
    LateCall call(object, L"SaveRemotingSettings", {ref(L"a"), ref(L"b"), ref(L"c"), ref(L"d")},
                  {L"sPort", L"sHost", L"ChnlTyp", L"srvName"});
    check(call.hr == DISP_E_PARAMNOTOPTIONAL, "named call without configFilepath: DISP_E_PARAMNOTOPTIONAL",
          hex(call.hr));
  }
  {
    LateCall call(object, L"SaveDBSettings",
                  {ref(path), {Arg::Missing, L""}, ref(L"u"), ref(L"p"), ref(L"c"), ref(L"d")});
    // The index refers to the DISPPARAMS array, which holds positional arguments last to first. Of
    // six arguments the missing one is number 1 counted from zero, so its index is 6 - 1 - 1 = 4.
    check(call.hr == DISP_E_PARAMNOTOPTIONAL && call.arg_err == 4,
          "a required argument marked missing: DISP_E_PARAMNOTOPTIONAL at its index",
          hex(call.hr) + " argErr " + std::to_string(call.arg_err));
  }
  {
    // Script languages do not keep case: names are found whatever their case.
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"SAVEdbSETTINGS"), const_cast<LPOLESTR>(L"db2PORT"),
                        const_cast<LPOLESTR>(L"CONFIGFILEPATH")};
    // The first name is the method and the rest are its parameters, whose ids are their positions
    // from zero: configFilepath is 0, and Db2Port, the last of seven, is 6.
    DISPID ids[3] = {};
    const HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 3, 0, ids);
    check(hr == S_OK && ids[0] == 0x60030000 && ids[1] == 6 && ids[2] == 0,
          "GetIDsOfNames ignores case: the operation's id and the parameters' positions", hex(hr));
  }
  {
    LateCall call(object, L"NoSuchOperation", {ref(path)});
    // Checked on names_hr because the failure comes from the name lookup, before there is an id to
    // invoke.
    check(call.names_hr == DISP_E_UNKNOWNNAME, "an unknown operation name: DISP_E_UNKNOWNNAME", hex(call.names_hr));
  }
  {
    LateCall call(object, L"SavePalletValidatorClientSettings", {ref(path), ref(L"u")}, {L"configFilepath", L"sUrl2"});
    check(call.names_hr == DISP_E_UNKNOWNNAME, "an unknown parameter name: DISP_E_UNKNOWNNAME", hex(call.names_hr));
  }
  {
    LateCall call(object, L"SavePalletValidatorClientSettings", {ref(path), ref(L"u"), ref(L"v")},
                  {L"configFilepath", L"sURL", L"sURL"});
    // Three arguments for two parameters, yet the repeated name is what must be reported and not
    // the count.
    check(call.hr == DISP_E_PARAMNOTFOUND && call.arg_err == 2, "a parameter named twice: DISP_E_PARAMNOTFOUND",
          hex(call.hr) + " argErr " + std::to_string(call.arg_err));
  }
  {
    LateCall call(object, L"SavePalletValidatorClientSettings", {ref(path), {Arg::Null, L""}});
    // Null is the last of two arguments, and the array is in reverse order, so its index is 0. A
    // Null is refused, while an Empty variable is accepted as an empty string in one of the saves
    // below.
    check(call.hr == DISP_E_TYPEMISMATCH && call.arg_err == 0, "a Null argument: DISP_E_TYPEMISMATCH at its index",
          hex(call.hr) + " argErr " + std::to_string(call.arg_err));
  }
  {
    // Invoke is called directly here, because a LateCall starts from a name and neither of these
    // requests can be expressed by one.
    DISPPARAMS none{};
    VARIANT result;
    VariantInit(&result);
    // The seven operations have the ids 0x60030000 to 0x60030006, so this is the first one past
    // the end.
    const HRESULT hr = object->Invoke(0x60030007, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr);
    check(hr == DISP_E_MEMBERNOTFOUND, "an unknown dispatch id: DISP_E_MEMBERNOTFOUND", hex(hr));
    // The id is valid this time and only the flag is wrong, which shows that the kind of access is
    // checked as well as the id.
    const HRESULT put = object->Invoke(0x60030006, IID_NULL, 0, DISPATCH_PROPERTYPUT, &none, &result, nullptr, nullptr);
    check(put == DISP_E_MEMBERNOTFOUND, "a method is no property: DISP_E_MEMBERNOTFOUND", hex(put));
  }
  check(read_file(folder + L"\\" + file) == kWebConfig && folder_entries(folder).size() == 1,
        "refused calls ran no operation: the file is untouched");
}

}  // namespace

// Where a save's argument names the case's own folder: replaced by it (and kept as a prefix, so
// "{folder}\" is the folder with a trailing backslash).
constexpr const wchar_t* kFolder = L"{folder}";

// Works on its own copy, so the case table keeps its placeholders. Only a placeholder at the start
// of an argument counts, and what follows it is kept: "{folder}\" with the folder C:\w\dozare
// becomes C:\w\dozare\, while "db2" passes through as it is.
std::vector<Arg> in_folder(std::vector<Arg> args, const std::wstring& folder) {
  for (Arg& arg : args) {
    if (arg.text.rfind(kFolder, 0) == 0) arg.text = folder + arg.text.substr(std::wcslen(kFolder));
  }
  return args;
}

// One late-bound save: the call (by position, or by name when `names` is given), the file it
// writes and what that file must hold after, and `path_at`, the argument that must come back
// holding the composed path (-1: the check of that belongs to the case's own `also`).
struct SaveCase {
  const char* label;
  const wchar_t* method;
  // Name of the case's folder below the work folder. It has to differ from case to case, because
  // each folder is expected to hold a single file.
  const wchar_t* site;
  const wchar_t* file;
  const char* fixture;
  std::vector<Arg> args;
  // One name for each argument, in the same order as `args`; empty for a call by position.
  std::vector<std::wstring> names;
  std::string expected;
  int path_at = 0;
  // Extra checks on the finished call, run after the common ones. Left empty it tests as false and
  // is skipped.
  std::function<void(const LateCall&)> also = {};
};

// Prepares the expected files that several cases share, runs the table of late-bound saves, then
// tries the vtable, a path by value, the uninstall lookup and the refused calls, all on one
// object.
void check_operations(const std::wstring& work) {
  IDispatch* object = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_WebConfig, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&object));
  check(hr == S_OK && object, "CoCreateInstance(WebConfig)", hex(hr));
  if (!object) return;
  const wchar_t* web = L"Web.config";
  const wchar_t* dozare = L"ZELRFIDDozareRuzedoz.exe.Config";
  const wchar_t* pallet = L"ZazozoVaraderEza.exe.Config";

  // An omitted port is written as an empty value, replacing the fixture's "9"; that differs from
  // leaving the key alone, as the Oracle case expects. The type is stored in the caller's
  // spelling, while provider and protocol are not arguments but follow from it.
  const std::string db2_without_port = changed(kWebConfig, {{"databaseSettings", "dbtype", "db2"},
                                                            {"databaseSettings", "user id", "u"},
                                                            {"databaseSettings", "password", "p"},
                                                            {"databaseSettings", "database", "c"},
                                                            {"databaseSettings", "data source", "s"},
                                                            {"databaseSettings", "provider", "ibmdadb2"},
                                                            {"databaseSettings", "protocol", "TCPIP"},
                                                            {"databaseSettings", "port", ""}});
  const std::string archived = changed(kWebConfig, {{"archivingSettings", "servername", "srv"},
                                                    {"archivingSettings", "sqldbname", "db"},
                                                    {"archivingSettings", "ownername", "dbo"},
                                                    {"archivingSettings", "targetRFIDREADTNN", "t1"},
                                                    {"archivingSettings", "targetContainerDetailTNN", "t2"},
                                                    {"archivingSettings", "targetRFIDOrderLineTNN", "t3"},
                                                    {"archivingSettings", "targetRFIDOrderHeaderTNN", "t4"},
                                                    {"archivingSettings", "oradbname", "ora"},
                                                    {"archivingSettings", "dbLinkName", "link"}});
  // One call writes to two sections: four addresses to webserviceUrls and the rules path to
  // appSettings.
  const std::string urls = changed(kWebConfig, {{"webserviceUrls", "syncback", "http://h/sync"},
                                                {"webserviceUrls", "encoding", "http://h/enc"},
                                                {"webserviceUrls", "print", "http://h/print"},
                                                {"webserviceUrls", "companycataloglookup", "http://h/cat"},
                                                {"appSettings", "validationfilepath", "C:\\v\\rules.xml"}});
  // The values match those passed by name and through the vtable, so both ways of calling are held
  // to the same bytes.
  const std::string remoting = changed(kWebConfig, {{"remotingSettings", "service name", "Svc"},
                                                    {"remotingSettings", "channel type", "tcp"},
                                                    {"remotingSettings", "host", "server01"},
                                                    {"remotingSettings", "port", "8080"}});
  // Only the service address and the validation path come from the caller. The save also empties
  // backendinstanceid, which was 7, and fills in two file names of its own.
  const std::string dozare_saved =
      changed(kDozareRuzedozConfig, {{"appSettings", "backendinstanceid", ""},
                                     {"appSettings", "zeldozareruzedozwebservice", "http://h/pal"},
                                     {"appSettings", "validationfilepath", "D:\\v"},
                                     {"appSettings", "palletvalidatorpath", "DozareRuzedoz.exe"},
                                     {"appSettings", "errorlogfilepath", "DozareRuzedozErrorLog.txt"}});

  // Two expected values need care. The password p&<"'x is written as p&amp;&lt;"&apos;x: its
  // attribute is in single quotes, so the apostrophe is escaped and the double quote is not. In
  // the windows-1252 file é and ü become the single bytes E9 and FC, but the code page has no
  // omega, so U+03A9 is written as the character reference &#937;.
  const SaveCase cases[] = {
      {"SaveDBSettings by position", L"SaveDBSettings", L"db-positional", web, kWebConfig,
       {ref(kFolder), ref(L"DB2"), ref(L"admin"), ref(L"p&<\"'x"), ref(L"CAT"), ref(L"SRC"), ref(L"50000")}, {},
       changed(kWebConfig, {{"databaseSettings", "dbtype", "DB2"},
                            {"databaseSettings", "user id", "admin"},
                            {"databaseSettings", "password", "p&amp;&lt;\"&apos;x"},
                            {"databaseSettings", "database", "CAT"},
                            {"databaseSettings", "data source", "SRC"},
                            {"databaseSettings", "provider", "ibmdadb2"},
                            {"databaseSettings", "protocol", "TCPIP"},
                            {"databaseSettings", "port", "50000"}}),
       0,
       [](const LateCall& call) {
         // Argument 3 is the password. It was passed by reference and must still hold the raw
         // text, not the escaped form that went into the file.
         check(call.text(3) == L"p&<\"'x", "SaveDBSettings writes back no parameter but configFilepath");
       }},
      {"SaveDBSettings with Db2Port omitted", L"SaveDBSettings", L"db-six", web, kWebConfig,
       {ref(kFolder), ref(L"db2"), ref(L"u"), ref(L"p"), ref(L"c"), ref(L"s")}, {}, db2_without_port},
      {"SaveDBSettings with Db2Port marked missing", L"SaveDBSettings", L"db-missing", web, kWebConfig,
       {ref(kFolder), ref(L"db2"), ref(L"u"), ref(L"p"), ref(L"c"), ref(L"s"), {Arg::Missing, L""}}, {},
       db2_without_port},
      {"SaveDBSettings by name in reverse, Db2Port omitted", L"SaveDBSettings", L"db-named", web, kWebConfig,
       {ref(L"s"), ref(L"c"), ref(L"p"), ref(L"u"), ref(L"db2"), ref(kFolder)},
       {L"DataSrc", L"Ini_Cat", L"pwd", L"Uid", L"dbType", L"configFilepath"}, db2_without_port, 5},
      {"SaveDBSettings for Oracle leaves protocol and port alone", L"SaveDBSettings", L"db-oracle", web, kWebConfig,
       {ref(kFolder), ref(L"Oracle"), ref(L"u"), ref(L"p"), ref(L"c"), ref(L"s"), ref(L"1")}, {},
       changed(kWebConfig, {{"databaseSettings", "dbtype", "Oracle"},
                            {"databaseSettings", "user id", "u"},
                            {"databaseSettings", "password", "p"},
                            {"databaseSettings", "database", "c"},
                            {"databaseSettings", "data source", "s"},
                            {"databaseSettings", "provider", "msdaora"}})},
      {"SaveArchiveSettings by position (a VT_BOOL variant)", L"SaveArchiveSettings", L"archive-positional", web,
       kWebConfig,
       {ref(kFolder), ref(L"srv"), ref(L"db"), ref(L"dbo"), ref(L"t1"), ref(L"t2"), ref(L"t3"), ref(L"t4"),
        ref(L"ora"), ref(L"link")},
       {}, archived},
      {"SaveArchiveSettings by name in reverse", L"SaveArchiveSettings", L"archive-named", web, kWebConfig,
       {ref(L"link"), ref(L"ora"), ref(L"t4"), ref(L"t3"), ref(L"t2"), ref(L"t1"), ref(L"dbo"), ref(L"db"),
        ref(L"srv"), ref(kFolder)},
       {L"sDBLinkName", L"sOraDBname", L"sTargetRFIDOrderHeaderTNN", L"sTargetRFIDOrderLineTNN",
        L"sTargetContainerDetailTNN", L"sTargetRFIDREADTNN", L"ownerName", L"dbname", L"srvName", L"configFilepath"},
       archived, -1},
      // Script hosts pass variables as VT_VARIANT|VT_BYREF.
      {"SaveWebserviceUrls with script variables, two sections", L"SaveWebserviceUrls", L"urls-script", web,
       kWebConfig,
       {var_ref(kFolder), var_ref(L"http://h/sync"), var_ref(L"http://h/enc"), var_ref(L"http://h/print"),
        var_ref(L"http://h/cat"), var_ref(L"C:\\v\\rules.xml")},
       {}, urls, 0,
       [](const LateCall& call) {
         // A variable that held a string must still hold one, and argument 1 stands for those that
         // are only read. That argument 0 has the composed path is checked by check_saved.
         check(call.variable_type(0) == VT_BSTR && call.text(1) == L"http://h/sync",
               "script variables keep their types; only configFilepath changed");
       }},
      {"SaveWebserviceUrls by name, shuffled", L"SaveWebserviceUrls", L"urls-named", web, kWebConfig,
       {ref(L"C:\\v\\rules.xml"), ref(kFolder), ref(L"http://h/cat"), ref(L"http://h/sync"), ref(L"http://h/print"),
        ref(L"http://h/enc")},
       {L"sValidationfilepath", L"configFilepath", L"compCatUrl", L"syncBackURl", L"printURL", L"encodingUrl"}, urls,
       1},
      {"SaveRemotingSettings by name in reverse, sPort a number by value", L"SaveRemotingSettings",
       L"remoting-named", web, kWebConfig,
       {{Arg::I4, L"8080"}, ref(L"server01"), ref(L"tcp"), ref(L"Svc"), ref(kFolder)},
       {L"sPort", L"sHost", L"ChnlTyp", L"srvName", L"configFilepath"}, remoting, 4},
      {"SaveRemotingSettings with an Empty variable and a string by value", L"SaveRemotingSettings",
       L"remoting-empty-variable", web, kWebConfig,
       {var_ref(kFolder), ref(L"Svc"), ref(L"tcp"), {Arg::EmptyVariantRef, L""}, by_value(L"8080")}, {},
       changed(kWebConfig, {{"remotingSettings", "service name", "Svc"},
                            {"remotingSettings", "channel type", "tcp"},
                            {"remotingSettings", "host", ""},
                            {"remotingSettings", "port", "8080"}}),
       0,
       [](const LateCall& call) {
         // The Empty variable is written to the file as host="", and reading it as a string must
         // not convert the caller's variable in place.
         check(call.variable_type(3) == VT_EMPTY, "an Empty variable that is only read stays Empty");
       }},
      {"SaveDozareRuzedozClientSettings, folder ending in a backslash", L"SaveDozareRuzedozClientSettings",
       L"dozare", dozare, kDozareRuzedozConfig,
       {ref(std::wstring(kFolder) + L"\\"), ref(L"http://h/pal"), ref(L"D:\\v")}, {}, dozare_saved},
      {"SaveDozareRuzedozClientSettings by name in reverse", L"SaveDozareRuzedozClientSettings", L"dozare-named",
       dozare, kDozareRuzedozConfig, {ref(L"D:\\v"), ref(L"http://h/pal"), ref(kFolder)},
       {L"sValidationLocation", L"sPalletizerWebService", L"configFilepath"}, dozare_saved, -1},
      {"SavePalletValidatorClientSettings by name into a windows-1252 file", L"SavePalletValidatorClientSettings",
       L"pallet-1252", pallet, kPalletValidatorConfig1252,
       {ref(L"http://caf\u00E9/\u03A9\u00FC"), ref(kFolder)}, {L"sURL", L"configFilepath"},
       changed(kPalletValidatorConfig1252,
               {{"appSettings", "PalletComposerWebServiceUrl", "http://caf\xE9/&#937;\xFC"}}),
       -1},
  };
  // The folder comes first, since the arguments are completed from it. The common checks run
  // before the case's own.
  for (const SaveCase& c : cases) {
    const std::wstring folder = site(work, c.site, c.file, c.fixture);
    const LateCall call(object, c.method, in_folder(c.args, folder), c.names);
    check_saved(c.label, call, folder, c.file, c.expected, c.path_at);
    if (c.also) c.also(call);
  }

  {
    const std::wstring folder = site(work, L"remoting-early-bound", web, kWebConfig);
    _WebConfig* typed = nullptr;
    // On failure `typed` stays null; the call is then replaced by E_NOINTERFACE, so the check
    // below reports it and nothing is called through a null pointer.
    object->QueryInterface(IID__WebConfig, reinterpret_cast<void**>(&typed));
    BSTR args[5] = {SysAllocString(folder.c_str()), SysAllocString(L"Svc"), SysAllocString(L"tcp"),
                    SysAllocString(L"server01"), SysAllocString(L"8080")};
    VARIANT_BOOL result = VARIANT_FALSE;
    hr = typed ? typed->SaveRemotingSettings(&args[0], &args[1], &args[2], &args[3], &args[4], &result) : E_NOINTERFACE;
    // The HRESULT is tested first, so the path and the file are looked at only after a successful
    // call.
    check(hr == S_OK && result == VARIANT_TRUE && std::wstring(args[0]) == folder + L"\\" + web &&
              read_file(folder + L"\\" + web) == remoting,
          "SaveRemotingSettings through the vtable", hex(hr));
    // args[0] may by now be the string the call put in place of the folder, and that one is the
    // caller's to free too.
    for (BSTR b : args) SysFreeString(b);
    if (typed) typed->Release();
  }
  {
    // The file has the pallet validator's name but the other client's content, so it lacks the key
    // this save looks for. A key that is not there is no failure: the result is true and the bytes
    // stay the same.
    const std::wstring folder = site(work, L"pallet-by-value", pallet, kDozareRuzedozConfig);
    LateCall call(object, L"SavePalletValidatorClientSettings", {by_value(folder), ref(L"x")});
    check(call.hr == S_OK && is_true(call.result) && read_file(folder + L"\\" + pallet) == kDozareRuzedozConfig,
          "configFilepath by value: the save runs, nothing to write back (no such key: file as it was)",
          hex(call.hr));
  }
  check_uninstall(object);
  check_dispatch_errors(object, work);
  // Released here because the caller shuts COM down as soon as the checks return.
  object->Release();
}

}  // namespace client
