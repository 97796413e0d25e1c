#include <exception>

#include "cli/output.h"
#include "cli/registry_source.h"
#include "cli/registry_snapshot.h"

namespace quelvar::cli {
namespace {

// The source registry_path gives for the system's registry; a file of that very name is passed on
// as .\HKEY_LOCAL_MACHINE, so the two never mix.
constexpr const char* kSystemRegistry = "HKEY_LOCAL_MACHINE";

RegistryView own_view() { return sizeof(void*) == 4 ? RegistryView::Bits32 : RegistryView::Bits64; }

}  // namespace

OptionDef registry_option() {
  return {{"--registry"},
          "FILE",
          "registry file: a reg export file or a Wine system.reg (default: this system's registry)"};
}

OptionDef view_option() {
  return {{"--view"}, "64|32",
          std::string("the view of a 64-bit or a 32-bit program (WOW6432Node); default: 64 in a FILE, this "
                      "program's (") + view_name(own_view()) + ") in the system's registry"};
}

std::string registry_note() {
  return "Without --registry the system's registry is read, in this program's view unless --view names the\n"
         "other. FILE is a `reg export` file (5.00 or REGEDIT4) or a Wine prefix's system.reg, recognised by\n"
         "its content and read in the 64-bit view unless --view 32 (an offline hive is read by the Linux\n"
         "command only).";
}

// In the system's registry a 32-bit program sees the 32-bit products, as the system shows them to it;
// a file reads the same from either program, as on Linux.
RegistryView default_registry_view(const Arguments& args) {
  return args.given("--registry") ? RegistryView::Bits64 : own_view();
}

std::string registry_path(const Arguments& args) {
  if (!args.given("--registry")) return kSystemRegistry;
  const std::string& file = args.value("--registry");
  if (file.empty()) throw UsageError("--registry is empty: give the registry file to read");
  return file == kSystemRegistry ? std::string(".\\") + file : file;
}

LoadedRegistry load_registry(const std::string& source, RegistryView view) {
  return source == kSystemRegistry ? win32::snapshot_system_registry(view) : load_registry_file(source, view);
}

// The system's other view is another key of the system's registry: copied at the first read, only
// when a lookup looks there.
std::unique_ptr<Registry> other_view_of(const std::string& source, RegistryView view,
                                        const std::shared_ptr<RegistryTree>& tree) {
  if (source != kSystemRegistry) return view_of(tree, view);
  return std::make_unique<RegistryFileSource>([view] { return win32::snapshot_system_registry(view); });
}

}  // namespace quelvar::cli
