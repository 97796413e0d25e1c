#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>
#include <vector>

namespace client {

// "ok - name" / "not ok - name: detail" lines and the closing "N passed, N failed".
void check(bool passed, const std::string& name, const std::string& detail = {});
int report();

std::string utf8(const std::wstring& text);
std::wstring wide(const std::string& text);
std::string hex(HRESULT hr);
std::string shown(const std::string& bytes);  // bytes with CR, LF and non-ASCII made visible

void write_file(const std::wstring& path, const std::string& bytes);
std::string read_file(const std::wstring& path);  // "<missing>" when it cannot be read
std::vector<std::wstring> folder_entries(const std::wstring& folder);
std::wstring fresh_folder(const std::wstring& parent, const std::wstring& name);

// The text with the value of every entry `key` inside the first <section> replaced by `written`
// (exactly as the bytes should read, escapes included): how a correct save changes a fixture.
std::string with_value(std::string text, const std::string& section, const std::string& key,
                       const std::string& written);

// What OutputDebugString sends while one of these lives, one entry per call. A vectored handler
// sees the exception the call raises for a debugger before the call's own handler swallows it;
// the narrow form is the one raised on every system, the wide one only on some.
class DebugOutput {
 public:
  DebugOutput();
  ~DebugOutput();
  DebugOutput(const DebugOutput&) = delete;
  DebugOutput& operator=(const DebugOutput&) = delete;
  std::vector<std::string> lines() const;
};

// One argument of a late-bound call, as different callers pass it.
struct Arg {
  enum Kind { BstrRef, VariantRef, EmptyVariantRef, Bstr, I4, Missing, Null } kind;
  std::wstring text;
};
inline Arg ref(std::wstring text) { return {Arg::BstrRef, std::move(text)}; }
inline Arg var_ref(std::wstring text) { return {Arg::VariantRef, std::move(text)}; }
inline Arg by_value(std::wstring text) { return {Arg::Bstr, std::move(text)}; }

// A late-bound call through IDispatch: GetIDsOfNames for the method (and the parameter names when
// the call names its arguments), then Invoke. Keeps the argument storage so that what the object
// wrote back can be read afterwards.
class LateCall {
 public:
  LateCall(IDispatch* object, const std::wstring& method, std::vector<Arg> args,
           std::vector<std::wstring> names = {});
  LateCall(const LateCall&) = delete;
  LateCall& operator=(const LateCall&) = delete;
  ~LateCall();

  HRESULT names_hr = E_FAIL;
  HRESULT hr = E_FAIL;
  VARIANT result;
  UINT arg_err = static_cast<UINT>(-1);
  std::wstring text(std::size_t i) const;  // the current text of by-reference argument i
  VARTYPE variable_type(std::size_t i) const;

 private:
  std::vector<Arg> args_;
  std::vector<BSTR> strings_;
  std::vector<VARIANT> variables_;
  std::vector<VARIANT> list_;
};

}  // namespace client
