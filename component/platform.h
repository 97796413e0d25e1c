#pragma once

#include <functional>
#include <memory>

namespace quelvar {

class Notice;
class XmlDocument;
class FileStore;
class CharEncoder;
class Registry;

// The platform services a WebConfig runs on. platform/<os> supplies the defaults; tests swap parts.
struct Platform {
  std::shared_ptr<Notice> notice;
  std::function<std::unique_ptr<XmlDocument>()> make_document;
  std::shared_ptr<FileStore> files;
  std::shared_ptr<CharEncoder> encoder;
  std::shared_ptr<Registry> registry;  // may be null: the lookup then finds nothing
  char path_separator = '/';
};

Platform default_platform();

}  // namespace quelvar
