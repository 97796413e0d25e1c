#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <quelvar/web_config.h>

namespace quelvar {

class Notice;
class XmlDocument;
class FileStore;
class CharEncoder;
class Registry;

// The services a WebConfig runs on, owned by it alone: they keep single-thread state (a converter
// cache, a registry's index) that two owners would share. platform/<os> builds the default;
// tests swap parts.
struct Platform {
  Platform();
  Platform(Platform&&) noexcept;
  Platform& operator=(Platform&&) noexcept;
  ~Platform();

  std::unique_ptr<Notice> notice;  // may be null: failures are then only returned
  std::function<std::unique_ptr<XmlDocument>()> make_document;
  std::unique_ptr<FileStore> files;
  std::unique_ptr<CharEncoder> encoder;
  std::unique_ptr<Registry> registry;  // may be null: the lookup then finds nothing
  // The view of the registry not asked for, where the source holds one; may be null. Read only for
  // a lookup's hint (LookupOptions::other_view).
  std::unique_ptr<Registry> other_view;
  char path_separator = '/';
};

// This system's services, reading the registry `options` names. Defined by platform/<os>.
Platform default_platform(const Options& options = {});

// A WebConfig on `platform`: what the faces and the tests use where the defaults will not do (their
// own notice, registry or file store). The installed header offers only the defaults.
struct WebConfigMaker {
  static WebConfig make(Platform platform) { return WebConfig(std::move(platform)); }
  static SaveOutcome refused_save(WebConfig& web, const std::string& folder, const SaveRequest& request,
                                  const OperationError& refusal);
  static bool show_failure(WebConfig& web, const std::optional<OperationError>& error);
};
inline WebConfig make_web_config(Platform platform) { return WebConfigMaker::make(std::move(platform)); }

// The save of `request` when the face could not convert one of its values: the outcome `save` gives,
// path composed, with `refusal` as its error and no file read or written. Never throws.
inline SaveOutcome refused_save(WebConfig& web, const std::string& folder, const SaveRequest& request,
                                const OperationError& refusal) {
  return WebConfigMaker::refused_save(web, folder, request, refusal);
}

// The failure convention of the published operations, for a face that runs `save` or `lookup`: the
// error, if any, shown as their one notice. True when there was none. Never throws.
inline bool show_outcome_failure(WebConfig& web, const std::optional<OperationError>& error) {
  return WebConfigMaker::show_failure(web, error);
}

}  // namespace quelvar
