/*
 * Counts and prints check results, captures debug output, prepares files and expected text, and
 * makes late-bound COM calls. The counters are shared by the whole process: a failed fixture write
 * counts as a failed check, and the final report turns the totals into an exit code. Captured
 * debug strings also go to one shared list, which each new capture empties, so captures must not
 * overlap. A late-bound call runs entirely in its constructor, and its arguments stay readable
 * until the object is destroyed.
 */
#include "client_support.h"

#include <oleauto.h>

#include <cstdio>

namespace client {
namespace {

int g_passed = 0;
int g_failed = 0;
// Keeps the strings of the last capture until the next DebugOutput is constructed.
std::vector<std::string> g_debug_output;

LONG CALLBACK record_debug_output(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2) {
    const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    const auto length = static_cast<std::size_t>(record->ExceptionInformation[0]);
    // The first parameter is the length with the terminator and the second the text, so "abc"
    // arrives as length 4 and is stored as 3 characters. A zero length skips the look at the last
    // byte.
    if (text) g_debug_output.emplace_back(text, length && text[length - 1] == '\0' ? length - 1 : length);
  }
  // The exception is only observed; passing it on lets OutputDebugString's own handler finish the
  // call.
  return EXCEPTION_CONTINUE_SEARCH;
}

PVOID g_debug_handler = nullptr;

}  // namespace

void check(bool passed, const std::string& name, const std::string& detail) {
  if (passed) {
    ++g_passed;
    std::printf("ok - %s\n", name.c_str());
  } else {
    ++g_failed;
    std::printf("not ok - %s%s%s\n", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  }
  // Flushed per line so that results already printed survive if a later check brings the process
  // down.
  std::fflush(stdout);
}

int report() {
  std::printf("%d passed, %d failed\n", g_passed, g_failed);
  std::fflush(stdout);
  return g_failed == 0 ? 0 : 1;
}

DebugOutput::DebugOutput() {
  g_debug_output.clear();
  // The nonzero first argument puts this handler at the front of the vectored handlers.
  g_debug_handler = AddVectoredExceptionHandler(1, record_debug_output);
}

DebugOutput::~DebugOutput() {
  if (g_debug_handler) RemoveVectoredExceptionHandler(g_debug_handler);
  g_debug_handler = nullptr;
}

std::vector<std::string> DebugOutput::lines() const { return g_debug_output; }

std::string utf8(const std::wstring& text) {
  // The first call only measures. The length is passed explicitly, so no terminator is counted and
  // embedded NULs survive; empty text gives 0 and skips the second call.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

std::string shown(const std::string& bytes) {
  std::string out;
  // Unsigned, so that bytes from 0x80 up compare as large values and print as two digits: 0xE9
  // becomes \xE9. A backslash is not escaped itself.
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void write_file(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  // A short write counts as failure too. Success prints nothing, so fixtures do not add to the
  // passed count.
  const bool ok = file != INVALID_HANDLE_VALUE &&
                  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!ok) check(false, "writing fixture " + utf8(path));
}

std::string read_file(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // An existing empty file returns an empty string instead, so the two cases stay distinct.
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

std::vector<std::wstring> folder_entries(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  // A folder that does not exist gives an empty list, which fresh_folder relies on for its first
  // run.
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

std::wstring fresh_folder(const std::wstring& parent, const std::wstring& name) {
  const std::wstring folder = parent + L"\\" + name;
  for (const std::wstring& entry : folder_entries(folder)) {
    // DeleteFileW refuses read-only files, so the attribute is reset first. Subfolders are not
    // removed.
    SetFileAttributesW((folder + L"\\" + entry).c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW((folder + L"\\" + entry).c_str());
  }
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

std::string with_value(std::string text, const std::string& section, const std::string& key,
                       const std::string& written) {
  const std::size_t begin = text.find("<" + section + ">");
  const std::size_t end = text.find("</" + section + ">", begin);
  // The error text takes the place of the result, so a comparison with real file content fails and
  // shows the reason.
  if (begin == std::string::npos || end == std::string::npos) return "<bad fixture: no section " + section + ">";
  std::size_t at = begin;
  std::size_t limit = end;
  bool found = false;
  while ((at = text.find("key=\"" + key + "\"", at)) != std::string::npos && at < limit) {
    // The value is looked for after the key, so an entry must have its attributes in that order.
    // "value=" is 6 characters: the quote sits at value + 6 and the content starts at value + 7,
    // ending at the same kind of quote.
    const std::size_t value = text.find("value=", at);
    const char quote = text[value + 6];
    const std::size_t open = value + 7;
    const std::size_t close = text.find(quote, open);
    text.replace(open, close - open, written);
    // Keeps the limit on the section's end as the text changes length: replacing "abc" with
    // "hello" moves it by 2.
    limit += written.size() - (close - open);
    at = open;
    found = true;
  }
  return found ? text : "<bad fixture: no key " + key + ">";
}

LateCall::LateCall(IDispatch* object, const std::wstring& method, std::vector<Arg> args,
                   std::vector<std::wstring> names)
    : args_(std::move(args)), strings_(args_.size(), nullptr), variables_(args_.size()), list_(args_.size()) {
  VariantInit(&result);
  // GetIDsOfNames expects the member name first and its parameter names after it, so ids[0] is the
  // method and the rest are the named arguments.
  std::vector<LPOLESTR> lookup{const_cast<LPOLESTR>(method.c_str())};
  for (const std::wstring& name : names) lookup.push_back(const_cast<LPOLESTR>(name.c_str()));
  std::vector<DISPID> ids(lookup.size(), DISPID_UNKNOWN);
  names_hr = object->GetIDsOfNames(IID_NULL, lookup.data(), static_cast<UINT>(lookup.size()), LOCALE_USER_DEFAULT,
                                   ids.data());
  if (FAILED(names_hr)) {
    hr = names_hr;
    return;
  }
  const bool named = !names.empty();
  for (std::size_t i = 0; i < args_.size(); ++i) {
    // DISPPARAMS holds positional arguments last to first: of three, argument 0 goes to slot 2.
    // Named arguments keep their order, because slot i must pair with named id i; `names`
    // therefore follows the order of `args`.
    VARIANT& slot = list_[named ? i : args_.size() - 1 - i];
    VariantInit(&slot);
    VariantInit(&variables_[i]);
    const Arg& arg = args_[i];
    switch (arg.kind) {
      case Arg::BstrRef:
        strings_[i] = SysAllocStringLen(arg.text.data(), static_cast<UINT>(arg.text.size()));
        V_VT(&slot) = VT_BSTR | VT_BYREF;
        // Points into strings_, which was sized before the loop and never grows, so the address
        // stays valid for the call and for text() afterwards.
        V_BSTRREF(&slot) = &strings_[i];
        break;
      case Arg::VariantRef:
        V_VT(&variables_[i]) = VT_BSTR;
        V_BSTR(&variables_[i]) = SysAllocStringLen(arg.text.data(), static_cast<UINT>(arg.text.size()));
        V_VT(&slot) = VT_VARIANT | VT_BYREF;
        V_VARIANTREF(&slot) = &variables_[i];
        break;
      case Arg::EmptyVariantRef:
        V_VT(&slot) = VT_VARIANT | VT_BYREF;
        // The variable stays VT_EMPTY from VariantInit, like an unassigned script variable.
        V_VARIANTREF(&slot) = &variables_[i];
        break;
      case Arg::Bstr:
        V_VT(&slot) = VT_BSTR;
        V_BSTR(&slot) = SysAllocStringLen(arg.text.data(), static_cast<UINT>(arg.text.size()));
        break;
      case Arg::I4:
        V_VT(&slot) = VT_I4;
        V_I4(&slot) = _wtoi(arg.text.c_str());
        break;
      case Arg::Missing:
        // The COM convention for an optional argument that the caller left out.
        V_VT(&slot) = VT_ERROR;
        V_ERROR(&slot) = DISP_E_PARAMNOTFOUND;
        break;
      case Arg::Null:
        V_VT(&slot) = VT_NULL;
        break;
    }
  }
  std::vector<DISPID> named_ids(ids.begin() + 1, ids.end());
  DISPPARAMS params{list_.data(), named ? named_ids.data() : nullptr, static_cast<UINT>(list_.size()),
                    named ? static_cast<UINT>(named_ids.size()) : 0};
  EXCEPINFO exception{};
  // Both flags are passed because a late-bound caller cannot tell a method from a property read
  // with arguments.
  hr = object->Invoke(ids[0], IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params,
                      &result, &exception, &arg_err);
}

// Also correct after a failed name lookup: the vectors start zeroed, so the strings are null and
// the variants VT_EMPTY, and freeing them does nothing.
LateCall::~LateCall() {
  VariantClear(&result);
  for (std::size_t i = 0; i < args_.size(); ++i) {
    SysFreeString(strings_[i]);
    VariantClear(&variables_[i]);
  }
  // By-value strings live in the list itself; the by-reference entries own nothing.
  for (VARIANT& slot : list_) {
    if (V_VT(&slot) == VT_BSTR) VariantClear(&slot);
  }
}

std::wstring LateCall::text(std::size_t i) const {
  BSTR value = nullptr;
  if (args_[i].kind == Arg::BstrRef) value = strings_[i];
  if (args_[i].kind == Arg::VariantRef || args_[i].kind == Arg::EmptyVariantRef) {
    // The callee may have replaced the variant with another type, so the tag is checked before the
    // string is read.
    if (V_VT(&variables_[i]) != VT_BSTR) return L"<not a string>";
    value = V_BSTR(&variables_[i]);
  }
  // Uses the BSTR's stored length, so embedded NULs are kept. A null BSTR, or an argument not
  // passed by reference, gives an empty string.
  return std::wstring(value ? value : L"", SysStringLen(value));
}

// Meaningful for variant references only; other kinds leave their variable VT_EMPTY.
VARTYPE LateCall::variable_type(std::size_t i) const { return V_VT(&variables_[i]); }

}  // namespace client
