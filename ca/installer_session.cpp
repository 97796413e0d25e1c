/*
 * Wraps the Windows Installer calls an action needs, converting UTF-8 to UTF-16 on the way in and
 * back on the way out. Reads of unknown length grow a buffer until the value fits, and a failed
 * property read, write or format throws. Looking up an action's type reports failure as an empty
 * result instead, and messages are sent without checking the answer. Record, view and database
 * handles are owned locally and closed on return, while the session handle is only borrowed.
 */
#include "ca/installer_session.h"

#include <vector>

#include "base/error.h"
#include "platform/win32/wide.h"

namespace quelvar::ca {
namespace {

using win32::to_utf8;
using win32::to_wide;

// Closes an MSIHANDLE on every path out.
class Handle {
 public:
  explicit Handle(MSIHANDLE handle = 0) : handle_(handle) {}
  ~Handle() {
    if (handle_) MsiCloseHandle(handle_);
  }
  // The source is set to 0, which the destructor skips, so one handle is closed once.
  Handle(Handle&& other) noexcept : handle_(other.handle_) { other.handle_ = 0; }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  MSIHANDLE get() const { return handle_; }
  // For calls that return a handle through a pointer. Use it on an empty Handle only: a handle
  // already held would be overwritten without being closed.
  MSIHANDLE* put() { return &handle_; }

 private:
  MSIHANDLE handle_;
};

// A record whose one field is shown as it is: the template "[1]" does not format the field's text,
// so brackets in a path or a message stay as written.
Handle text_record(const std::string& text) {
  Handle record(MsiCreateRecord(1));
  MsiRecordSetStringW(record.get(), 0, L"[1]");
  MsiRecordSetStringW(record.get(), 1, to_wide(text).c_str());
  return record;
}

}  // namespace

std::string InstallerSession::property(const std::string& name) const {
  const std::wstring wide = to_wide(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    // `size` goes in as the buffer's capacity with the terminator and comes back as the length
    // without it. A value of 300 characters fails at 256 with ERROR_MORE_DATA and size 300, so the
    // buffer grows to 301 and the second call succeeds.
    DWORD size = static_cast<DWORD>(buffer.size());
    const UINT rc = MsiGetPropertyW(handle_, wide.c_str(), buffer.data(), &size);
    if (rc == ERROR_SUCCESS) return to_utf8(std::wstring_view(buffer.data(), size));
    if (rc != ERROR_MORE_DATA) fail("cannot read the property " + name + ": " + win32::describe_error(rc));
    buffer.resize(size + 1);
  }
}

void InstallerSession::set_property(const std::string& name, const std::string& value) {
  const UINT rc = MsiSetPropertyW(handle_, to_wide(name).c_str(), to_wide(value).c_str());
  if (rc != ERROR_SUCCESS) fail("cannot set the property " + name + ": " + win32::describe_error(rc));
}

std::string InstallerSession::formatted(const std::string& text) const {
  // Field 0 of a record is its format template, so a record without data fields is enough to have
  // the text's property references replaced.
  Handle record(MsiCreateRecord(0));
  MsiRecordSetStringW(record.get(), 0, to_wide(text).c_str());
  std::vector<wchar_t> buffer(256);
  for (;;) {
    DWORD size = static_cast<DWORD>(buffer.size());
    const UINT rc = MsiFormatRecordW(handle_, record.get(), buffer.data(), &size);
    if (rc == ERROR_SUCCESS) return to_utf8(std::wstring_view(buffer.data(), size));
    if (rc != ERROR_MORE_DATA) fail("cannot format " + text + ": " + win32::describe_error(rc));
    buffer.resize(size + 1);
  }
}

bool InstallerSession::hidden(const std::string& name) const {
  const std::string list = property("MsiHiddenProperties");
  std::size_t start = 0;
  while (start <= list.size()) {
    // Compares whole entries, case-sensitively. For "A;B" the entries are [0,1) and [2,3); start
    // then becomes 4, past the size 3, and the loop ends.
    const std::size_t end = std::min(list.find(';', start), list.size());
    if (list.compare(start, end - start, name) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::optional<int> InstallerSession::custom_action_type(const std::string& action) const {
  Handle database(MsiGetActiveDatabase(handle_));
  // The installer gives no database to a deferred action, so this lookup is of use in immediate
  // ones.
  if (!database.get()) return std::nullopt;
  Handle view;
  // The name is bound to the '?' marker by the parameter record, so quotes in it cannot alter the
  // query.
  if (MsiDatabaseOpenViewW(database.get(), L"SELECT `Type` FROM `CustomAction` WHERE `Action` = ?", view.put()) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  Handle parameters(MsiCreateRecord(1));
  MsiRecordSetStringW(parameters.get(), 1, to_wide(action).c_str());
  if (MsiViewExecute(view.get(), parameters.get()) != ERROR_SUCCESS) return std::nullopt;
  Handle row;
  if (MsiViewFetch(view.get(), row.put()) != ERROR_SUCCESS) return std::nullopt;
  const int type = MsiRecordGetInteger(row.get(), 1);
  if (type == static_cast<int>(MSI_NULL_INTEGER)) return std::nullopt;
  return type;
}

void InstallerSession::log(const std::string& line) {
  Handle record = text_record("Quelvar: " + line);
  MsiProcessMessage(handle_, INSTALLMESSAGE_INFO, record.get());
}

void InstallerSession::error(const std::string& message) {
  Handle record = text_record("Quelvar: " + message);
  MsiProcessMessage(handle_, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), record.get());
}

}  // namespace quelvar::ca
