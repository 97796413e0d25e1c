// Settings files built to break the parser or to make it reach outside the file. Each is refused (one
// notice, false, file byte for byte as it was) or, where the hostile part lies outside every walked
// section, handled without expanding or fetching it. Nothing may open another file, connect anywhere,
// hang, or grow without bound.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <quelvar/web_config.h>
#include "reliability_support.h"
#include "tests/support/temp_dir.h"

namespace quelvar {
namespace {

namespace fs = std::filesystem;
using test::RecordingNotice;
using test::TempDir;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's own bookkeeping inflates resident memory, so the test skips its 1 GiB peak
// check when this is true. The two compiler macros are tested separately because not every
// compiler defines __SANITIZE_ADDRESS__.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Sees any open or read of the canary files, by any process.
class CanaryWatch {
 public:
  // The files must already exist, since a watch is attached to an existing path. IN_NONBLOCK is
  // what lets touched() return when there is nothing to read.
  explicit CanaryWatch(const std::vector<fs::path>& files) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const auto& f : files) ::inotify_add_watch(fd_, f.c_str(), IN_OPEN | IN_ACCESS);
  }
  ~CanaryWatch() { ::close(fd_); }
  // Drains the queue, so each call reports only what happened since the previous one. That lets
  // the test pin an open on the case that has just run.
  bool touched() {
    // The kernel writes inotify_event records straight into this buffer, hence the alignment.
    // Their contents are not examined, because any event at all counts as a touch.
    alignas(inotify_event) char buffer[4096];
    bool seen = false;
    while (::read(fd_, buffer, sizeof buffer) > 0) seen = true;
    return seen;
  }

 private:
  int fd_;
};

// A listening socket on the loopback address that notices any connection attempt.
class Listener {
 public:
  // The port in the zeroed address stays 0, so the kernel picks a free one and getsockname reads
  // it back. Parallel runs therefore cannot clash over a fixed port.
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  // The kernel completes handshakes into the backlog without waiting for accept, so a connection
  // made earlier by a finished child is still found here. Like CanaryWatch::touched(), it empties
  // the queue, and the next call starts afresh.
  bool connected() {
    bool seen = false;
    for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) {
      ::close(c);
      seen = true;
    }
    return seen;
  }

 private:
  int fd_;
  int port_ = 0;
};

// Each value is one character long. The save writes two-character values, and the size check in
// the test depends on that difference.
const std::string kEntries =
    "<add key=\"service name\" value=\"s\"/><add key=\"channel type\" value=\"c\"/>"
    "<add key=\"host\" value=\"h\"/><add key=\"port\" value=\"p\"/>";

// in_section lands inside the walked section, after the four entries, while after lands beside it
// under the root. The test searches for the exact texts "<configuration>" and
// "</remotingSettings>", so neither tag may gain attributes or spaces.
std::string config_with(const std::string& prolog, const std::string& in_section, const std::string& after = {}) {
  return prolog + "<configuration><remotingSettings>" + kEntries + in_section + "</remotingSettings>" + after +
         "</configuration>\n";
}

// Puts the deep nesting outside the walked section, after a well-formed one.
std::string nested(std::size_t depth) {
  std::string text = "<configuration><remotingSettings>" + kEntries + "</remotingSettings>";
  // Each level costs 7 bytes, 3 for the opening tag and 4 for the closing one, and the 32 leaves
  // room for the closing root tag. A depth of 100,000 gives about 700 KB.
  text.reserve(text.size() + depth * 7 + 32);
  for (std::size_t i = 0; i < depth; ++i) text += "<a>";
  for (std::size_t i = 0; i < depth; ++i) text += "</a>";
  return text + "</configuration>";
}

// Each entity refers ten times to the one below it, so lol1 stands for 10 copies of lol0 and lol9
// for 10^9, from a file of under 2 KB. The two arguments choose whether the reference sits inside
// the walked section or after it.
std::string laughs(const std::string& use_in_section, const std::string& use_after) {
  std::string dtd = "<!DOCTYPE configuration [<!ENTITY lol0 \"lollollollollollollollollollol\">";
  for (int i = 1; i <= 9; ++i) {
    dtd += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) dtd += "&lol" + std::to_string(i - 1) + ";";
    dtd += "\">";
  }
  return config_with(dtd + "]>", use_in_section, use_after);
}

// Grows without any nested entities: 20,000 references to one 100,000-byte entity make
// 2,000,000,000 bytes from a file of about 160 KB. A limit on entity depth alone would not stop
// it.
std::string quadratic() {
  const std::string big(100000, 'x');
  std::string uses;
  for (int i = 0; i < 20000; ++i) uses += "&q;";
  return config_with("<!DOCTYPE configuration [<!ENTITY q \"" + big + "\">]>",
                     "<add key=\"extra\" value=\"" + uses + "\"/>");
}

enum class Expect { Refused, Handled };

// With expect and no_file left at their defaults, a case given only a name and a maker is a
// refusal with a file on disk.
struct HostileCase {
  std::string name;
  std::function<std::string()> make;  // built only when run, so that large ones never sit in the parent
  Expect expect = Expect::Refused;
  bool no_file = false;
};

HostileCase refused(std::string name, std::string bytes) {
  return {std::move(name), [b = std::move(bytes)] { return b; }};
}
HostileCase handled(std::string name, std::string bytes) {
  return {std::move(name), [b = std::move(bytes)] { return b; }, Expect::Handled};
}

// The canary paths and the port are built into the hostile URLs, so a parser that follows one hits
// a file or socket the test is watching.
std::vector<HostileCase> hostile_cases(const std::string& canary, const std::string& dtd_canary, int port) {
  const std::string file_url = "file://" + canary;
  const std::string net = "http://127.0.0.1:" + std::to_string(port);
  const std::string big_value(100 * 1024 * 1024, 'v');
  // The truncated case cuts at byte 90: the two opening tags take 33 bytes and the first entry 35,
  // so the cut falls inside the key of the second entry. The binary case passes its length
  // explicitly because it contains NUL bytes, which would otherwise end the string early.
  std::vector<HostileCase> cases = {
      // Malformed XML.
      refused("unclosed root", "<configuration><remotingSettings>" + kEntries + "</remotingSettings>"),
      refused("mismatched tag", config_with("", "<add key=\"x\" value=\"y\"></adx>")),
      refused("two roots", config_with("", "") + "<configuration/>"),
      refused("duplicate attribute", config_with("", "<add key=\"x\" value=\"1\" value=\"2\"/>")),
      refused("bare ampersand", config_with("", "<add key=\"x\" value=\"a & b\"/>")),
      refused("undefined entity", config_with("", "<add key=\"x\" value=\"&nope;\"/>")),
      refused("< in an attribute", config_with("", "<add key=\"x\" value=\"a<b\"/>")),
      refused("text before the root", "junk" + config_with("", "")),
      refused("text after the root", config_with("", "") + "junk"),
      refused("truncated file", config_with("", "").substr(0, 90)),
      refused("empty file", ""),
      refused("binary garbage", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe\x00\x01", 14)),
      refused("invalid UTF-8: lone continuation byte", config_with("", "<add key=\"x\" value=\"\x80\"/>")),
      refused("invalid UTF-8: overlong slash", config_with("", "<add key=\"x\" value=\"\xC0\xAF\"/>")),
      refused("invalid UTF-8: cut-off sequence", config_with("", "<add key=\"x\" value=\"\xE2\x82\"/>")),
      refused("invalid UTF-8: encoded surrogate", config_with("", "<add key=\"x\" value=\"\xED\xA0\x80\"/>")),
      refused("control character", config_with("", "<add key=\"x\" value=\"\x01\"/>")),
      refused("unquoted attribute", config_with("", "<add key=x value=\"y\"/>")),
      refused("declaration not first", "\n<?xml version=\"1.0\"?>" + config_with("", "")),
      {"missing file", [] { return std::string(); }, Expect::Refused, true},
      refused("unclosed comment", config_with("", "<!-- never closed")),
      refused("double hyphen in a comment", config_with("", "<!-- a -- b -->")),
      refused("unclosed CDATA", config_with("", "<![CDATA[ never closed")),
      refused("character reference to NUL", config_with("", "<add key=\"x\" value=\"&#0;\"/>")),
      refused("unterminated attribute value", config_with("", "<add key=\"x\" value=\"y/>")),
      refused("UTF-16 declared, UTF-8 written", config_with("<?xml version=\"1.0\" encoding=\"UTF-16\"?>", "")),
      // Reaching outside the file.
      refused("external entity in a walked section",
              config_with("<!DOCTYPE configuration [<!ENTITY x SYSTEM \"" + file_url + "\">]>", "&x;")),
      refused("external entity in a value",
              config_with("<!DOCTYPE configuration [<!ENTITY x SYSTEM \"" + file_url + "\">]>",
                          "<add key=\"x\" value=\"&x;\"/>")),
      handled("external entity outside the sections",
              config_with("<!DOCTYPE configuration [<!ENTITY x SYSTEM \"" + file_url + "\">]>", "",
                          "<other>&x;</other>")),
      handled("external DTD", config_with("<!DOCTYPE configuration SYSTEM \"file://" + dtd_canary + "\">", "")),
      handled("parameter entity",
              config_with("<!DOCTYPE configuration [<!ENTITY % p SYSTEM \"" + file_url + "\"> %p;]>", "")),
      handled("network entity", config_with("<!DOCTYPE configuration [<!ENTITY n SYSTEM \"" + net + "/n\">]>", "",
                                            "<other>&n;</other>")),
      handled("network DTD", config_with("<!DOCTYPE configuration SYSTEM \"" + net + "/d.dtd\">", "")),
      handled("network parameter entity",
              config_with("<!DOCTYPE configuration [<!ENTITY % n SYSTEM \"" + net + "/p\"> %n;]>", "")),
      // Growth.
      refused("billion laughs in a value", laughs("<add key=\"x\" value=\"&lol9;\"/>", "")),
      refused("billion laughs in content", laughs("", "<other>&lol9;</other>")),
      refused("entity loop", config_with("<!DOCTYPE configuration [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]>",
                                         "<add key=\"x\" value=\"&a;\"/>")),
      {"quadratic blow-up in a value", quadratic},
      {"100,000-deep nesting", [] { return nested(100000); }},
      {"100 MB attribute value",
       [] { return config_with("", "<add key=\"x\" value=\"" + std::string(100 * 1024 * 1024, 'v') + "\"/>"); }},
  };
  return cases;
}

TEST(HostileInput, EachIsRefusedOrHandledWithoutReachingOut) {
  // Kept apart from the per-case folders, whose contents are checked for stray files.
  TempDir outside;
  const auto canary = outside.write("canary.txt", "<add key=\"host\" value=\"stolen\"/>");
  const auto dtd_canary = outside.write("canary.dtd", "<!ENTITY stolen \"yes\">");
  Listener listener;
  // Created after both canaries are written, so that the test's own writes are not counted as
  // touches.
  CanaryWatch watch({canary, dtd_canary});

  // The detectors themselves: an open and a connection must both be seen.
  {
    // Besides proving the detector works, the touched() call below clears this event, so the first
    // case starts with an empty queue.
    test::read_file(canary);
    EXPECT_TRUE(watch.touched()) << "inotify does not see opens here";
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(listener.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(s);
    ::usleep(10000);
    EXPECT_TRUE(listener.connected()) << "the listener does not see connections";
  }

  int refused = 0, handled = 0;
  for (const HostileCase& c : hostile_cases(canary, dtd_canary, listener.port())) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string bytes;
    // A case without a file leaves bytes empty, and its maker is not called.
    if (!c.no_file) dir.write("Web.config", bytes = c.make());
    const std::size_t size = bytes.size();
    // Size and hash stand in for the content, so a 100 MB case need not be held in memory for the
    // later comparison.
    const auto hash = std::hash<std::string>{}(bytes);
    const std::string head = bytes.substr(0, bytes.find("<configuration>"));
    // substr throws when its start is past the end, and find returns npos when the closing tag is
    // absent, as in the empty and truncated files. The min turns that into an empty tail.
    const std::string tail = bytes.substr(std::min(bytes.size(), bytes.find("</remotingSettings>")));
    // Swapping with a temporary releases the buffer, whereas clear() could keep its capacity
    // during the measured save.
    std::string().swap(bytes);
    // In a child, so that its memory can be measured and a hang cannot stall the suite.
    const int code = test::run_in_child([&] {
      ::alarm(300);
      auto notice = std::make_shared<RecordingNotice>();
      WebConfig web = make_web_config(test::test_platform(notice));
      std::string folder = dir.str();
      // Each new value is one character longer than the one it replaces, so a successful save must
      // grow the file by exactly 4 bytes.
      const bool saved = web.SaveRemotingSettings(folder, "s2", "c2", "h2", "p2");
      struct rusage usage {};
      ::getrusage(RUSAGE_SELF, &usage);
      std::printf("    %-40s %-8s peak %4ld MiB  %s\n", c.name.c_str(), saved ? "handled" : "refused",
                  usage.ru_maxrss / 1024,
                  notice->descriptions.empty() ? "" : notice->descriptions[0].substr(0, 150).c_str());
      // Linux reports ru_maxrss in KiB, so dividing by 1024 gives MiB. This test comes first, so
      // code 20 hides whether the save succeeded.
      if (!kSanitized && usage.ru_maxrss / 1024 > 1024) return 20;
      // Code 10 is a save without a notice and 11 a save with one. Below, 0 is a refusal with
      // exactly one notice, and 1 a refusal with none or several.
      if (saved) return notice->descriptions.empty() ? 10 : 11;
      return notice->descriptions.size() == 1 ? 0 : 1;
    });
    // An ASSERT, so a crash or hang ends the whole test and the remaining cases do not run.
    ASSERT_NE(code, -1) << "the save crashed or hung";
    EXPECT_NE(code, 20) << "more than 1 GiB of memory";
    EXPECT_FALSE(watch.touched()) << "another file was opened";
    EXPECT_FALSE(listener.connected()) << "a connection was made";
    if (c.no_file) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(dir.names(), std::vector<std::string>{}) << "a file was created";
      ++refused;
      continue;
    }
    // Catches temporary or backup files left beside the settings file, after a refusal as well as
    // after a save.
    EXPECT_EQ(test::other_files(dir.path(), "Web.config"), std::vector<std::string>{});
    const std::string after = dir.read("Web.config");
    if (c.expect == Expect::Refused) {
      EXPECT_EQ(code, 0) << "0 refused with one notice, 1 several notices, 10 saved";
      EXPECT_TRUE(after.size() == size && std::hash<std::string>{}(after) == hash) << "the file changed";
      ++refused;
    } else {
      EXPECT_EQ(code, 10) << "0 refused, 10 saved with no notice";
      // Only the four values changed: the hostile declarations and references are still there as text.
      EXPECT_EQ(after.size(), size + 4);
      EXPECT_NE(after.find("value=\"h2\""), std::string::npos);
      EXPECT_EQ(after.substr(0, after.find("<configuration>")), head);
      // For the entity cases the tail holds the <other> element, so this fails if a reference
      // there was replaced by its expansion.
      EXPECT_EQ(after.substr(after.find("</remotingSettings>")), tail);
      ++handled;
    }
  }
  std::printf("    hostile settings files: %d refused, %d handled without expansion\n", refused, handled);
}

}  // namespace
}  // namespace quelvar
