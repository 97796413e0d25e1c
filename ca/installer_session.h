#pragma once

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <optional>
#include <string>

namespace quelvar::ca {

// What an action asks of the installer, in UTF-8: properties, the log and the installer's own error.
class InstallerSession {
 public:
  explicit InstallerSession(MSIHANDLE handle) : handle_(handle) {}

  std::string property(const std::string& name) const;
  void set_property(const std::string& name, const std::string& value);
  // `text` with [PROPERTY] references replaced, as the installer formats a table's Formatted column.
  std::string formatted(const std::string& text) const;
  // Whether the package lists the property in MsiHiddenProperties, so the installer never logs it.
  bool hidden(const std::string& name) const;
  // The Type column of the package's custom action `action`, if the package has one of that name.
  std::optional<int> custom_action_type(const std::string& action) const;

  // One line in the installer's log ("Quelvar: ..."); shown by no dialog.
  void log(const std::string& line);
  // The installer's error: a full UI shows it in its own dialog, /qn writes it to the log.
  void error(const std::string& message);

 private:
  MSIHANDLE handle_;
};

// Runs an action's body: a failure becomes the installer's error and ERROR_INSTALL_FAILURE.
template <typename Body>
UINT run_action(MSIHANDLE handle, Body&& body) noexcept {
  InstallerSession session(handle);
  std::string description;
  try {
    body(session);
    return ERROR_SUCCESS;
  } catch (const std::exception& e) {
    try {
      description = e.what();
    } catch (...) {
    }
  } catch (...) {
  }
  try {
    session.error(description.empty() ? "unexpected failure" : description);
  } catch (...) {
  }
  return ERROR_INSTALL_FAILURE;
}

}  // namespace quelvar::ca
