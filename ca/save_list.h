#pragma once

#include <string>

#include "ca/installer_session.h"

namespace quelvar::ca {

// The install's own name for the copies its saves keep (a private property, set by the first
// Prepare action of the install).
inline constexpr const char* kInstallTokenProperty = "QuelvarInstallToken";
// The rollback and commit actions' data: the token and every file a Save action of this install
// may change, in the order they were prepared.
inline constexpr const char* kRollbackAction = "QuelvarRollbackSaves";
inline constexpr const char* kCommitAction = "QuelvarCommitSaves";

void add_to_save_list(InstallerSession& session, const std::string& token, const std::string& file);

}  // namespace quelvar::ca
