// Failing calls: each shows exactly one box (answered by box_watcher.exe, which prints a "box" line
// while the call waits) and returns its failure value; the files stay as they were. Every call is
// announced as "call|<label>|<boxes>|<text the box must hold>|<text it must not hold>" so that the
// test script can pair the boxes with the calls.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Quelvar_h.h"
#include "client_checks.h"
#include "client_support.h"
#include "fixtures.h"

namespace client {
namespace {

// Must run before the call it describes. A failing call blocks inside its box while another
// process prints the "box" line, so the flush is needed: buffered output would put "call" after
// "box" and break the pairing. An empty `has` or `lacks` leaves its field empty.
void announce(const std::string& label, int boxes, const std::string& has = {}, const std::string& lacks = {}) {
  std::printf("call|%s|%d|%s|%s\n", label.c_str(), boxes, has.c_str(), lacks.c_str());
  std::fflush(stdout);
}

// The type is tested first because V_BOOL only reads the variant's union; a BSTR or an integer
// there would otherwise be taken for a truth value.
bool is_bool(const VARIANT& v, VARIANT_BOOL value) { return V_VT(&v) == VT_BOOL && V_BOOL(&v) == value; }

// A host's window on the calling thread. Its timer runs inside the box's message loop and notes
// whether the window was enabled while a box of this thread was up.
struct HostWindow {
  HWND window = nullptr;
  // Static because the timer procedure gets a window handle but no HostWindow pointer. Both flags
  // are only ever set, not cleared, so they cover all hosts the process has had; a second host in
  // the same run would start with the first one's findings.
  static inline bool saw_box = false;
  static inline bool enabled_during_box = false;

  // #32770 is the window class of system dialogs, message boxes among them. Class and caption must
  // both match, so other dialogs or windows of the thread do not count. Names longer than 15
  // characters arrive cut off, which cannot turn them into either of these short strings.
  static BOOL CALLBACK find_box(HWND window, LPARAM found) {
    wchar_t name[16] = {};
    wchar_t caption[16] = {};
    GetClassNameW(window, name, 16);
    GetWindowTextW(window, caption, 16);
    if (std::wstring(name) == L"#32770" && std::wstring(caption) == L"Quelvar") *reinterpret_cast<bool*>(found) = true;
    // TRUE keeps the enumeration going. `found` is set but not reset by later windows, so the
    // order in which they are listed does not matter.
    return TRUE;
  }
  // Nothing in this test pumps messages, so WM_TIMER reaches this procedure only through the loop
  // the box itself runs on the thread. Ticks without a box are ignored; one tick that finds the
  // host enabled while a box is up is enough to fail the check.
  static void CALLBACK look(HWND window, UINT, UINT_PTR, DWORD) {
    bool box = false;
    EnumThreadWindows(GetCurrentThreadId(), find_box, reinterpret_cast<LPARAM>(&box));
    if (!box) return;
    saw_box = true;
    if (IsWindowEnabled(window)) enabled_during_box = true;
  }

  HostWindow() {
    WNDCLASSW type{};
    type.lpfnWndProc = DefWindowProcW;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"QuelvarTestHost";
    RegisterClassW(&type);
    window = CreateWindowExW(0, type.lpszClassName, L"Quelvar test host", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                             nullptr, nullptr, type.hInstance, nullptr);
    ShowWindow(window, SW_SHOW);
    // Ticks every 10 ms, and at least one tick has to fall while the box is up or saw_box stays
    // false. Passing `look` here makes DispatchMessage call it directly, so DefWindowProcW does
    // not have to handle the timer.
    SetTimer(window, 1, 10, look);
  }
  ~HostWindow() {
    // The timer goes first, while the window it belongs to still exists.
    KillTimer(window, 1);
    DestroyWindow(window);
  }
};

// Checks one call that had to fail. `original` is the exact content the file must still have, or
// "<missing>", the text read_file gives for a file that does not exist; that value also says how
// many folder entries to expect. The folder must have been made for this one call, or the entry
// count is wrong.
void check_failed(const std::string& label, const LateCall& call, const std::wstring& folder,
                  const std::wstring& file, const std::string& original) {
  // A failed operation is not a COM error: the call itself succeeds with S_OK and the failure is
  // carried by VARIANT_FALSE in the result.
  check(call.hr == S_OK && is_bool(call.result, VARIANT_FALSE), label + ": S_OK with the failure value false",
        hex(call.hr) + " vt " + std::to_string(V_VT(&call.result)));
  check(read_file(folder + L"\\" + file) == original, label + ": the file is unchanged");
  const auto entries = folder_entries(folder);
  // One entry when the case began with a file, none when it began without; a leftover temporary
  // file, or a target created by the failed save, raises the count.
  check(entries.size() == (original == "<missing>" ? 0u : 1u), label + ": no temporary file is left",
        std::to_string(entries.size()) + " entries");
}

}  // namespace

// Runs all cases against one object, so a failure that left the object unusable would show in the
// cases after it. Each case works in a folder of its own and announces its call first.
void check_failures(const std::wstring& work) {
  IDispatch* object = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_WebConfig, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&object));
  check(hr == S_OK && object, "CoCreateInstance(WebConfig)", hex(hr));
  if (!object) return;
  const std::wstring web = L"Web.config";

  // Each failure of one save: the file as it was (none: no file), the one box saying what failed
  // (and never `lacks`), the failure value, nothing left behind, and configFilepath composed.
  const std::wstring lone{L'x', static_cast<wchar_t>(0xD800), L'y'};  // as a script string can hold one
  const struct {
    const char* label;
    const wchar_t* site;
    const wchar_t* file;
    const char* fixture;  // null: the folder holds no file
    const wchar_t* method;
    std::vector<Arg> values;  // after configFilepath
    const char* has;
    const char* lacks;
  } failures[] = {
      {"missing file", L"f-missing", L"Web.config", nullptr, L"SaveDBSettings",
       {ref(L"DB2"), ref(L"u"), ref(L"p"), ref(L"c"), ref(L"s")}, "Web.config", ""},
      {"SaveArchiveSettings without its section (a VT_BOOL false variant)", L"f-no-section", L"Web.config",
       "<configuration><appSettings/></configuration>", L"SaveArchiveSettings",
       {ref(L"a"), ref(L"b"), ref(L"c"), ref(L"d"), ref(L"e"), ref(L"f"), ref(L"g"), ref(L"h"), ref(L"i")},
       "archivingSettings", ""},
      {"malformed XML is refused", L"f-malformed", L"ZazozoVaraderEza.exe.Config",
       "<configuration>\n<appSettings>\n<add key=\"a\" value=\"1\">\n</appSettings>\n",
       L"SavePalletValidatorClientSettings", {ref(L"u")}, "ZazozoVaraderEza.exe.Config:", "(error)"},
      {"an entry without key fails the run", L"f-no-key", L"Web.config",
       "<configuration><webserviceUrls><add value=\"1\"/></webserviceUrls><appSettings/></configuration>",
       L"SaveWebserviceUrls", {ref(L"a"), ref(L"b"), ref(L"c"), ref(L"d"), ref(L"e")}, "has no key attribute", ""},
      {"a value XML cannot hold is refused", L"f-secret", L"Web.config", kWebConfig, L"SaveDBSettings",
       {ref(L"DB2"), ref(L"u"), ref(L"S3cr3t\u0001"), ref(L"c"), ref(L"s"), ref(L"1")}, "password", "S3cr3t"},
      {"a value that is not valid UTF-16 is refused", L"f-surrogate", L"Web.config", kWebConfig,
       L"SaveRemotingSettings", {ref(L"s"), ref(L"t"), ref(lone), ref(L"1")},
       "The value of parameter 'sHost' is not valid UTF-16 (character 2)", "UTF-8"},
  };
  for (const auto& c : failures) {
    const std::wstring folder = fresh_folder(work, c.site);
    // With a null fixture the folder stays empty, and the same null is turned into "<missing>" for
    // check_failed below.
    if (c.fixture) write_file(folder + L"\\" + c.file, c.fixture);
    announce(c.label, 1, c.has, c.lacks);
    // The table leaves out configFilepath because its value is known only once the folder exists.
    // It goes in front, since the arguments are passed by position and it is the first parameter.
    std::vector<Arg> args = {ref(folder)};
    args.insert(args.end(), c.values.begin(), c.values.end());
    LateCall call(object, c.method, std::move(args));
    check_failed(c.label, call, folder, c.file, c.fixture ? c.fixture : "<missing>");
    // Argument 0 went in by reference as the bare folder and must come back as folder plus file
    // name even though the save failed: the path is composed and written back regardless of the
    // outcome.
    check(call.text(0) == folder + L"\\" + c.file, std::string(c.label) + ": configFilepath still names the file",
          utf8(call.text(0)));
  }
  {
    // The box is task-modal: the host's window cannot be used to call the object again meanwhile.
    const std::wstring folder = fresh_folder(work, L"f-host-window");
    // Has to exist before the call, so that there is a window to disable and a timer running when
    // the box opens. The end of the block stops the timer and destroys the window.
    const HostWindow host;
    // Without this starting state the later checks would prove nothing, as a window that was
    // disabled all along would pass for one the box had disabled.
    check(host.window && IsWindowEnabled(host.window), "a host window on the calling thread, enabled");
    announce("missing file with a host window", 1, "Web.config");
    LateCall call(object, L"SaveRemotingSettings", {ref(folder), ref(L"s"), ref(L"t"), ref(L"h"), ref(L"1")});
    check_failed("missing file with a host window", call, folder, web, "<missing>");
    // saw_box is required as well, because enabled_during_box also stays false when no tick ever
    // met a box.
    check(HostWindow::saw_box && !HostWindow::enabled_during_box,
          "the host window is disabled while the box is up",
          std::string(HostWindow::saw_box ? "" : "no box seen; ") + (HostWindow::enabled_during_box ? "enabled" : ""));
    check(host.window && IsWindowEnabled(host.window), "and enabled again after it");
  }
  {
    const std::wstring folder = fresh_folder(work, L"f-twice");
    write_file(folder + L"\\" + web, kWebConfig);
    announce("first call with a variable", 0);
    LateCall first(object, L"SaveRemotingSettings", {var_ref(folder), ref(L"s"), ref(L"t"), ref(L"h"), ref(L"1")});
    check(first.hr == S_OK && is_bool(first.result, VARIANT_TRUE), "first call with a variable succeeds");
    // The first call changed the file, so the state the second call must preserve is this one and
    // not the fixture.
    const std::string after_first = read_file(folder + L"\\" + web);
    announce("second call with the same variable", 1, "Web.config\\Web.config");
    // first.text(0) is the variable as the first call left it, ending in f-twice\Web.config. The
    // object takes it for a folder and appends the name again, giving
    // f-twice\Web.config\Web.config, which cannot exist below a file; hence the box and the
    // failure value.
    LateCall second(object, L"SaveRemotingSettings",
                    {var_ref(first.text(0)), ref(L"s2"), ref(L"t2"), ref(L"h2"), ref(L"2")});
    check_failed("the same variable twice targets a path below the file", second, folder, web, after_first);
    check(second.text(0) == folder + L"\\" + web + L"\\" + web, "the second call appended the file name again",
          utf8(second.text(0)));
  }
  {
    const std::wstring folder = fresh_folder(work, L"f-read-only");
    write_file(folder + L"\\" + web, kWebConfig);
    SetFileAttributesW((folder + L"\\" + web).c_str(), FILE_ATTRIBUTE_READONLY);
    announce("read-only file", 1, "read-only");
    LateCall call(object, L"SaveRemotingSettings", {ref(folder), ref(L"s"), ref(L"t"), ref(L"h"), ref(L"1")});
    check_failed("a read-only file is refused", call, folder, web, kWebConfig);
    const DWORD attributes = GetFileAttributesW((folder + L"\\" + web).c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set and would pass the read-only test on its own, so a
    // vanished file has to be ruled out first.
    check(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY),
          "the read-only file keeps its attribute");
    // DeleteFileW refuses a read-only file, so the attribute is taken off again to let the work
    // folder be removed later.
    SetFileAttributesW((folder + L"\\" + web).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  {
    // The first section in document order is the one an entity brings: an edit in place cannot
    // reach its text, and editing the later one would be a guess. After the literal one it is harmless.
    const std::string dtd =
        "<?xml version=\"1.0\"?>\r\n<!DOCTYPE configuration [\r\n"
        "<!ENTITY e \"<remotingSettings><add key='host' value='ent'/></remotingSettings>\">\r\n]>\r\n";
    // Both inputs and the expected output use this builder, so they can differ only in the host
    // value and in where the entity stands.
    const auto literal = [](const char* host) {
      return std::string("<remotingSettings><add key=\"host\" value=\"") + host + "\"/></remotingSettings>";
    };
    const std::string before = dtd + "<configuration>&e;" + literal("lit") + "</configuration>\r\n";
    const std::wstring folder = fresh_folder(work, L"f-entity-first");
    write_file(folder + L"\\" + web, before);
    announce("a first section from an entity reference", 1, "'remotingSettings' comes from an entity reference");
    LateCall call(object, L"SaveRemotingSettings", {ref(folder), ref(L"s"), ref(L"t"), ref(L"h"), ref(L"1")});
    check_failed("a first section from an entity reference fails the save", call, folder, web, before);

    const std::string after = dtd + "<configuration>" + literal("lit") + "&e;</configuration>\r\n";
    const std::wstring later = fresh_folder(work, L"f-entity-later");
    write_file(later + L"\\" + web, after);
    announce("an entity after the literal section", 0);
    LateCall saved(object, L"SaveRemotingSettings", {ref(later), ref(L"s"), ref(L"t"), ref(L"h"), ref(L"1")});
    // Only "lit" becomes "h". The section has no other key, so the service name, channel type and
    // port passed in the call have nowhere to go, and the save still succeeds without adding them.
    const std::string expected = dtd + "<configuration>" + literal("h") + "&e;</configuration>\r\n";
    check(saved.hr == S_OK && is_bool(saved.result, VARIANT_TRUE) && read_file(later + L"\\" + web) == expected,
          "an entity after the literal section: the literal one is saved, the rest byte for byte",
          hex(saved.hr) + " " + shown(read_file(later + L"\\" + web)));
  }
  {
    const std::wstring file = L"ZELRFIDDozareRuzedoz.exe.Config";
    const std::wstring folder = fresh_folder(work, L"f-success");
    write_file(folder + L"\\" + file, kDozareRuzedozConfig);
    announce("a successful call", 0);
    LateCall call(object, L"SaveDozareRuzedozClientSettings", {ref(folder), ref(L"u"), ref(L"v")});
    check(call.hr == S_OK && is_bool(call.result, VARIANT_TRUE), "a successful call returns true");
    announce("an uninstall lookup that finds nothing", 0);
    LateCall lookup(object, L"GetUnInstallString", {ref(L"No Such Product 0b7c")});
    // SysStringLen is 0 for a null BSTR too, so either form of the empty string passes; the
    // VT_BSTR test is what rules out an Empty or false result.
    check(lookup.hr == S_OK && V_VT(&lookup.result) == VT_BSTR && SysStringLen(V_BSTR(&lookup.result)) == 0,
          "a lookup that finds nothing returns the empty string");
  }
  object->Release();
}

void check_unattended_failures(const std::wstring& work) {
  // Where a service or an installer's system-context custom action runs: a window station without a
  // display. The DLL looks at the process's window station when a failure happens.
  const HWINSTA visible = GetProcessWindowStation();
  const HWINSTA hidden = CreateWindowStationW(L"QuelvarUnattended", 0, WINSTA_ALL_ACCESS, nullptr);
  check(hidden && SetProcessWindowStation(hidden), "the client moves to a window station without a display");

  IDispatch* object = nullptr;
  // Created while the hidden station is already current, and then used on both stations, so the
  // last block can show that the choice between box and notice is not fixed at creation.
  HRESULT hr = CoCreateInstance(CLSID_WebConfig, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&object));
  check(hr == S_OK && object, "CoCreateInstance(WebConfig)", hex(hr));
  if (!object) return;
  const std::wstring web = L"Web.config";
  {
    // A box here would wait for ever; the run's time limit makes that a failure.
    const std::wstring folder = fresh_folder(work, L"u-missing");
    // Set up before the call it listens to and read after it. Each block has its own, so the count
    // of lines belongs to a single call.
    DebugOutput output;
    announce("unattended: missing file", 0);
    LateCall call(object, L"SaveRemotingSettings", {ref(folder), ref(L"s"), ref(L"t"), ref(L"h"), ref(L"1")});
    check_failed("unattended: missing file", call, folder, web, "<missing>");
    const std::vector<std::string> lines = output.lines();
    // The size is tested first so that lines[0] exists when it is read. rfind with position 0
    // looks only at the start of the line, which makes it a prefix test.
    check(lines.size() == 1 && lines[0].rfind("Quelvar: cannot read ", 0) == 0 &&
              lines[0].find("Web.config") != std::string::npos,
          "unattended: one notice, to the debugger output, naming the file",
          std::to_string(lines.size()) + " lines" + (lines.empty() ? "" : ": " + lines[0]));
    // scripts/test-wine.sh counts the event log entries Wine reports for this run: exactly this one.
  }
  {
    const std::wstring folder = fresh_folder(work, L"u-success");
    write_file(folder + L"\\" + web, kWebConfig);
    DebugOutput output;
    announce("unattended: a successful call", 0);
    LateCall call(object, L"SaveRemotingSettings", {ref(folder), ref(L"s"), ref(L"t"), ref(L"h"), ref(L"1")});
    check(call.hr == S_OK && is_bool(call.result, VARIANT_TRUE) && output.lines().empty(),
          "unattended: a successful call gives no notice");
  }
  // The order matters: CloseWindowStation fails on the station the process is using, so the
  // process must be back on the visible one first.
  SetProcessWindowStation(visible);
  CloseWindowStation(hidden);
  {
    const std::wstring folder = fresh_folder(work, L"u-back");
    announce("back on the visible window station: missing file", 1, "Web.config");
    // The same object that only wrote a notice before now has to show a box, so the station must
    // be looked at anew for each failure.
    LateCall call(object, L"SaveRemotingSettings", {ref(folder), ref(L"s"), ref(L"t"), ref(L"h"), ref(L"1")});
    check_failed("back on the visible window station, a failure shows the box", call, folder, web, "<missing>");
  }
  object->Release();
}

}  // namespace client
