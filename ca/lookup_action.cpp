// The uninstall lookup as an immediate action: a display name in, the quiet command out.
#include <memory>
#include <string>

#include <quelvar/outcome.h>
#include <quelvar/web_config.h>

#include "base/error.h"
#include "ca/installer_session.h"
#include "component/notice.h"
#include "component/platform.h"
#include "platform/win32/win32_registry.h"

// Finding nothing is a success with an empty QUELVAR_UNINSTALL_COMMAND; bad properties or a failed
// lookup fail the action. The package tells "not found" from "found" by that property alone.
extern "C" UINT __stdcall FindUninstallCommand(MSIHANDLE handle) {
  using namespace quelvar;
  return ca::run_action(handle, [](ca::InstallerSession& session) {
    const std::string name = session.property("QUELVAR_UNINSTALL_DISPLAY_NAME");
    if (name.empty()) fail(ErrorKind::Usage, "the property QUELVAR_UNINSTALL_DISPLAY_NAME (the product to look for) is empty");
    // The package's own bitness unless it asks for the other view: this DLL is the package's.
    Options options;
    const std::string view = session.property("QUELVAR_UNINSTALL_VIEW");
    // `bits` only describes the view searched, for the log and for working out the other one. With
    // no view requested, options.registry_view stays unset and the DLL's pointer size decides.
    int bits = sizeof(void*) == 8 ? 64 : 32;
    if (view == "32") {
      options.registry_view = RegistryView::Bits32;
      bits = 32;
    } else if (view == "64") {
      options.registry_view = RegistryView::Bits64;
      bits = 64;
    } else if (!view.empty()) {
      fail(ErrorKind::Usage, "the property QUELVAR_UNINSTALL_VIEW is neither 32 nor 64");
    }
    Platform platform = default_platform(options);
    platform.notice = nullptr;  // the outcome says what failed; a box would wait for ever under /qn
    // 32 + 64 is 96, so 64 gives 32 and 32 gives 64.
    const int other = 96 - bits;
    platform.other_view =
        std::make_unique<win32::Win32Registry>(other == 64 ? RegistryView::Bits64 : RegistryView::Bits32);
    WebConfig web = make_web_config(std::move(platform));
    LookupOptions lookup_options;
    lookup_options.other_view = true;
    const LookupOutcome outcome = web.lookup(name, lookup_options);
    if (!outcome.ok()) fail(outcome.error->kind, outcome.error->message);
    // A match without a quiet command counts as no match here. The property is set in either case,
    // so a value from an earlier call does not survive.
    const std::string command = outcome.match ? outcome.match->quiet_command : std::string{};
    session.set_property("QUELVAR_UNINSTALL_COMMAND", command);
    const std::string where = "in the " + std::to_string(bits) + "-bit view";
    if (!command.empty()) {
      session.log("the quiet uninstall command of \"" + name + "\" " + where + ": " + command);
      return;
    }
    session.log("no product named \"" + name + "\" with an uninstall command " + where);
    // The other view's command goes into the log as a hint only and is never put in the property;
    // the package has to ask for that view itself.
    if (outcome.in_other_view && !outcome.in_other_view->quiet_command.empty()) {
      session.log("the " + std::to_string(other) + "-bit view has one: QUELVAR_UNINSTALL_VIEW=" + std::to_string(other) +
                  " reads that view");
    }
  });
}
