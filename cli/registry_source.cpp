#include "cli/registry_source.h"

#include "cli/output.h"

namespace quelvar::cli {

RegistryView registry_view(const Arguments& args) {
  if (!args.given("--view")) return default_registry_view(args);
  if (args.value("--view") == "64") return RegistryView::Bits64;
  if (args.value("--view") == "32") return RegistryView::Bits32;
  throw UsageError("--view is 64 or 32");
}

const char* view_name(RegistryView view) { return view == RegistryView::Bits32 ? "32" : "64"; }

RegistryView other_view(RegistryView view) {
  return view == RegistryView::Bits32 ? RegistryView::Bits64 : RegistryView::Bits32;
}

}  // namespace quelvar::cli
