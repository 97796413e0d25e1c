// The uninstall lookup as an immediate action: a display name in, the quiet command out.
#include <memory>
#include <string>

#include <quelvar/web_config.h>

#include "base/error.h"
#include "ca/installer_session.h"
#include "ca/recording_notice.h"
#include "component/platform.h"

extern "C" UINT __stdcall FindUninstallCommand(MSIHANDLE handle) {
  using namespace quelvar;
  return ca::run_action(handle, [](ca::InstallerSession& session) {
    const std::string name = session.property("QUELVAR_UNINSTALL_DISPLAY_NAME");
    if (name.empty()) fail(ErrorKind::Usage, "the property QUELVAR_UNINSTALL_DISPLAY_NAME (the product to look for) is empty");
    // The package's own bitness unless it asks for the other view: this DLL is the package's.
    Options options;
    const std::string view = session.property("QUELVAR_UNINSTALL_VIEW");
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
    auto notice = std::make_unique<ca::RecordingNotice>();
    const ca::RecordingNotice& said = *notice;
    platform.notice = std::move(notice);
    WebConfig web = make_web_config(std::move(platform));
    const std::string command = web.GetUnInstallString(name);
    if (said.shown()) fail(said.last());
    session.set_property("QUELVAR_UNINSTALL_COMMAND", command);
    const std::string where = "in the " + std::to_string(bits) + "-bit view";
    session.log(command.empty() ? "no product named \"" + name + "\" with an uninstall command " + where
                                : "the quiet uninstall command of \"" + name + "\" " + where + ": " + command);
  });
}
