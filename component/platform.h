#pragma once

#include <functional>
#include <memory>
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
};
inline WebConfig make_web_config(Platform platform) { return WebConfigMaker::make(std::move(platform)); }

}  // namespace quelvar
