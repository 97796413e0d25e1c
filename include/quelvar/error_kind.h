#pragma once

#include <string_view>

namespace quelvar {

// What kind of failure an operation met: a small closed set that callers act on (retry what is busy,
// fix the folder, fix the file). The description says the rest, for a person.
enum class ErrorKind {
  Usage,              // the call itself is wrong (a value the operation cannot take)
  NotFound,           // the file, the folder or the registry file does not exist
  NotAFolder,         // the folder given is not a folder (or the file is not a regular file)
  Busy,               // another save holds the file; trying again later may succeed
  Permission,         // the account may not read or write what the operation needs
  ReadOnly,           // the file (or the file system) refuses to be written
  NoSpace,            // the disk, a quota or a size limit is full
  NotWellFormed,      // the file is not well-formed XML (or not a registry file it claims to be)
  SectionMissing,     // a section the operation writes is not in the file, or not where it must be
  InvalidValue,       // a value, an entry or an encoding the operation cannot write safely
  ChangedDuringSave,  // the file or its folder was moved or replaced while the save ran; nothing written
  UnsafePath,         // the path leads through something another account could redirect
  Io,                 // any other failure of the system below
};

// The kind's name as the command's JSON and the tests spell it: "busy", "not_well_formed", ...
constexpr std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Usage: return "usage";
    case ErrorKind::NotFound: return "not_found";
    case ErrorKind::NotAFolder: return "not_a_folder";
    case ErrorKind::Busy: return "busy";
    case ErrorKind::Permission: return "permission";
    case ErrorKind::ReadOnly: return "read_only";
    case ErrorKind::NoSpace: return "no_space";
    case ErrorKind::NotWellFormed: return "not_well_formed";
    case ErrorKind::SectionMissing: return "section_missing";
    case ErrorKind::InvalidValue: return "invalid_value";
    case ErrorKind::ChangedDuringSave: return "changed_during_save";
    case ErrorKind::UnsafePath: return "unsafe_path";
    case ErrorKind::Io: return "io";
  }
  return "io";
}

}  // namespace quelvar
