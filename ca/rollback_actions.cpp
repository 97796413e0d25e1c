// The rollback and commit of the Save actions: the rollback puts back the bytes each file had before
// the install's first save of it, the commit removes the kept copies.
#include <windows.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "ca/action_data.h"
#include "ca/installer_session.h"
#include "ca/keeping_file_store.h"
#include "ca/save_list.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_file_store.h"

namespace quelvar::ca {

// Keeps one list for the whole install, under both action names, because the installer hands a
// deferred action the property named after it as CustomActionData. The list is one token followed
// by a "file" field per file, as in "token=ab;file=C:\app\x.config". A file listed already leaves
// both properties as they are, so preparing twice for one file adds nothing.
void add_to_save_list(InstallerSession& session, const std::string& token, const std::string& file) {
  std::vector<Field> list = decode_fields(session.property(kRollbackAction));
  if (list.empty()) list.push_back({"token", token});
  for (const Field& field : list) {
    if (field.name == "file" && field.value == file) return;
  }
  list.push_back({"file", file});
  const std::string text = encode_fields(list);
  session.set_property(kRollbackAction, text);
  session.set_property(kCommitAction, text);
}

namespace {

bool exists(const std::string& path) {
  return GetFileAttributesW(win32::to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void remove_kept(const std::string& kept) {
  const std::wstring wide = win32::to_wide(kept);
  // DeleteFileW refuses a read-only file, so the attributes are cleared first. A failure here is
  // ignored, as the delete reports what matters; a file already gone counts as removed.
  SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!DeleteFileW(wide.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    fail("cannot remove " + kept + ": " + win32::describe_error(GetLastError()));
  }
}

// Each file on its own: a file that cannot be put back must not keep the others from it.
template <typename Step>
void for_each_file(InstallerSession& session, Step&& step) {
  // Decoding and the token lookup stand outside the per-file try: without them no kept path can be
  // built, so a failure there fails the whole action. A failure inside a step is shown and the
  // loop goes on, and the action still returns success.
  const std::vector<Field> data = decode_fields(session.property("CustomActionData"));
  const std::string& token = field_value(data, "token");
  for (const Field& field : data) {
    if (field.name != "file") continue;
    try {
      step(field.value, kept_path(field.value, token));
    } catch (const std::exception& e) {
      session.error(e.what());
    }
  }
}

}  // namespace
}  // namespace quelvar::ca

extern "C" UINT __stdcall RollbackSaves(MSIHANDLE handle) {
  using namespace quelvar;
  return ca::run_action(handle, [](ca::InstallerSession& session) {
    win32::Win32FileStore store;
    ca::for_each_file(session, [&](const std::string& file, const std::string& kept) {
      // The kept copy is made just before a file is replaced, so without one there is nothing to
      // put back.
      if (!ca::exists(kept)) {
        session.log(file + ": not changed by this install, left as it is");
        return;
      }
      const std::string bytes = store.read(kept);
      // A file that has vanished since is created anew; one that exists is replaced under its
      // write lock.
      if (!ca::exists(file)) {
        store.create(file, bytes);
      } else {
        const auto lock = store.lock(file, FileStore::LockMode::Write);
        store.replace(file, bytes);
      }
      // Last, so that an exception while restoring leaves the kept copy on disk.
      ca::remove_kept(kept);
      session.log("restored " + file + " as it was before the install (" + std::to_string(bytes.size()) + " bytes)");
    });
  });
}

extern "C" UINT __stdcall CommitSaves(MSIHANDLE handle) {
  using namespace quelvar;
  return ca::run_action(handle, [](ca::InstallerSession& session) {
    ca::for_each_file(session, [&](const std::string& file, const std::string& kept) {
      // A listed file has no copy when its save never came to replace it.
      if (!ca::exists(kept)) return;
      ca::remove_kept(kept);
      session.log("removed the copy of " + file + " kept for a rollback");
    });
  });
}
