// Processes saving into one file at the same moment, each its own section with a counter, while the
// test reads the file all along. Saves take turns, so no update is lost: every read is a complete
// file in which no writer's counter ever goes back, and at the end each section holds its writer's
// last counter. QUELVAR_WRITER_SAVES sets the saves per writer (default 500).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include <quelvar/web_config.h>
#include "component/platform.h"
#include "settings/char_encoder.h"
#include "settings/section_update.h"
#include "settings/xml_document.h"
#include "reliability_support.h"
#include "tests/support/faulty_file_store.h"
#include "tests/support/temp_dir.h"

namespace quelvar {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Where writer w keeps its counter. The first four are the four operations on Web.config; the
// others write sections of their own through the same settings engine.
struct Slot {
  const char* section;
  const char* key;
};
// The index is the writer's number. The first four must stay in the order of the switch in
// write_counters, because the reader looks for a writer's counter under the section and key at its
// index. There must be at least as many entries as writers.
constexpr Slot kSlots[] = {{"databaseSettings", "user id"}, {"remotingSettings", "port"},
                           {"archivingSettings", "servername"}, {"webserviceUrls", "syncback"},
                           {"writer4", "counter"}, {"writer5", "counter"},
                           {"writer6", "counter"}, {"writer7", "counter"}};

std::string config() {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration>\n";
  for (const Slot& slot : kSlots) {
    text += "  <" + std::string(slot.section) + ">\n    <add key=\"" + slot.key + "\" value=\"0\" />\n  </" +
            slot.section + ">\n";
  }
  text += "  <appSettings>\n    <add key=\"validationfilepath\" value=\"\" />\n  </appSettings>\n  <padding>\n";
  // The size is checked before each entry is added, so the text ends at or slightly above 10 KB.
  for (int i = 0; text.size() < 10 * 1024; ++i) text += "    <add key=\"p" + std::to_string(i) + "\" value=\"kept\" />\n";
  return text + "  </padding>\n</configuration>\n";
}

// What a writer tells the test, through a shared page.
struct Figures {
  std::atomic<long> failed;
  std::atomic<long> waits;  // lock attempts that found the file held and waited
  std::atomic<long long> longest_ns;
  std::atomic<long long> waited_ns;
};

// The real store, timing every wait for the lock.
std::unique_ptr<FileStore> timed_store(Figures* figures) {
  auto store = std::make_unique<test::FaultyFileStore>();
  // The hook calls back into its own store through this plain pointer, which stays valid because
  // returning the unique_ptr does not move the object itself.
  auto* raw = store.get();
  auto since = std::make_shared<Clock::time_point>();
  raw->on_try_lock = [raw, figures, since](int fd, bool exclusive) {
    const int result = raw->real_try_lock(fd, exclusive);
    const int error = errno;
    // A zero time point means that no wait is under way. The first refused attempt starts the
    // clock and later ones leave it alone: refused at 0, 5 and 10 ms and granted at 15 ms makes
    // one wait of 15 ms.
    if (result != 0 && *since == Clock::time_point{}) *since = Clock::now();
    if (result == 0 && *since != Clock::time_point{}) {
      const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - *since).count();
      ++figures->waits;
      figures->waited_ns += ns;
      if (ns > figures->longest_ns) figures->longest_ns = ns;
      *since = {};
    }
    // The calls above may change errno, so the caller is given back the value the lock attempt
    // left.
    errno = error;
    return result;
  };
  return store;
}

// Runs in a forked child and ends it with _exit, so the child never returns into the test, and its
// copies of the test's objects, the temporary folder's among them, are not destroyed there.
[[noreturn]] void write_counters(const fs::path& folder, int writer, int saves, Figures* figures) {
  Platform platform = default_platform();
  // Must come before the platform is moved into the WebConfig below, or the waits would not be
  // timed.
  platform.files = timed_store(figures);
  platform.notice = std::make_unique<test::RecordingNotice>();
  std::function<bool(const std::string&)> save;
  std::unique_ptr<XmlDocument> document;
  if (writer >= 4) {
    // A section of its own, through the engine the operations use.
    save = [&, writer](const std::string& n) {
      const SaveRun run{"Web.config", {{kSlots[writer].section, {{kSlots[writer].key, n}}}}};
      // The document is made at the first call and used again by this writer's later saves.
      const EngineParts parts{[&]() -> XmlDocument& {
                                if (!document) document = platform.make_document();
                                return *document;
                              },
                              platform.make_document, *platform.files, *platform.encoder};
      try {
        section_update((folder / "Web.config").string(), run, parts, {});
        return true;
      } catch (const std::exception&) {
        return false;
      }
    };
  } else {
    // std::function needs a callable that can be copied; sharing the WebConfig makes the lambda
    // so.
    auto web = std::shared_ptr<WebConfig>(new WebConfig(make_web_config(std::move(platform))));
    save = [web, writer, &folder](const std::string& n) {
      std::string path = folder.string();
      // `n` is passed as the argument saved under the writer's key in kSlots, such as "user id"
      // for writer 0. Writer 3 takes the default.
      switch (writer) {
        case 0: return web->SaveDBSettings(path, "sqlserver", n, "pwd", "RFID", "dbhost");
        case 1: return web->SaveRemotingSettings(path, "RFIDReaderService", "tcp", "apphost", n);
        case 2: return web->SaveArchiveSettings(path, n, "db", "dbo", "a", "b", "c", "d", "ora", "link");
        default: return web->SaveWebserviceUrls(path, n, "http://e", "http://p", "http://c", "v.xml");
      }
    };
  }
  // The file starts at 0, so each number from 1 on is a change. A failed save is counted and the
  // next number still follows.
  for (int n = 1; n <= saves; ++n) {
    if (!save(std::to_string(n))) ++figures->failed;
  }
  ::_exit(0);
}

int saves_per_writer() {
  const char* text = std::getenv("QUELVAR_WRITER_SAVES");
  const int n = text ? std::atoi(text) : 0;
  // Unset, zero, negative or non-numeric text (atoi gives 0 for "abc") all lead to 500.
  return n > 0 ? n : 500;
}

class ConcurrentWriters : public testing::TestWithParam<int> {};

TEST_P(ConcurrentWriters, NoUpdateIsLostAndEveryReadIsOneCompleteFile) {
  const int writers = GetParam();
  const int saves = saves_per_writer();
  test::TempDir dir;
  const fs::path folder = dir.path() / "app";
  fs::create_directory(folder);
  const fs::path file = folder / "Web.config";
  test::write_file(file, config());

  // Mapped as shared and before the forks, so that what the children count is seen by the parent;
  // in private memory each child would change only its own copy.
  void* page = ::mmap(nullptr, sizeof(Figures) * writers, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  auto* figures = static_cast<Figures*>(page);
  for (int w = 0; w < writers; ++w) new (&figures[w]) Figures{};

  const auto began = Clock::now();
  std::vector<pid_t> children;
  for (int w = 0; w < writers; ++w) {
    // Empties the stdio buffers, so that a child does not inherit unwritten output that could be
    // printed twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) write_counters(folder, w, saves, &figures[w]);
    children.push_back(pid);
  }
  // The reader: each read must parse, hold every counter, and no counter may go back.
  std::vector<long> seen(writers, 0);
  long reads = 0, incomplete = 0, went_back = 0;
  // -1 stands for a writer still running, and 256, which no exit status can be, for one that did
  // not exit normally.
  std::vector<int> codes(writers, -1);
  for (int finished = 0; finished < writers;) {
    const std::string now = test::read_file(file);
    ++reads;
    try {
      for (int w = 0; w < writers; ++w) {
        const auto value = test::value_in(now, kSlots[w].section, kSlots[w].key);
        // Caught below like a parse error or a value that is no number, so a bad read counts once,
        // however much of it is wrong.
        if (!value) throw std::runtime_error("missing");
        const long counter = std::stol(*value);
        if (counter < seen[w]) ++went_back;
        // Keeps the highest counter seen: after 7, a read of 5 counts as gone back and 7 remains
        // the mark.
        seen[w] = std::max(seen[w], counter);
      }
    } catch (const std::exception&) {
      ++incomplete;
    }
    for (int w = 0; w < writers; ++w) {
      int status = 0;
      // WNOHANG returns 0 while the child runs, so the reading goes on. The test of codes[w] keeps
      // a child that has been collected from being waited for again.
      if (codes[w] == -1 && ::waitpid(children[w], &status, WNOHANG) > 0) {
        codes[w] = WIFEXITED(status) ? WEXITSTATUS(status) : 256;
        ++finished;
      }
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();

  const std::string last = test::read_file(file);
  long waits = 0, failed = 0;
  long long longest = 0, waited = 0;
  for (int w = 0; w < writers; ++w) {
    SCOPED_TRACE("writer " + std::to_string(w));
    EXPECT_EQ(codes[w], 0);
    EXPECT_EQ(figures[w].failed, 0) << "saves failed";
    EXPECT_EQ(test::value_in(last, kSlots[w].section, kSlots[w].key), std::to_string(saves)) << "an update was lost";
    waits += figures[w].waits;
    failed += figures[w].failed;
    waited += figures[w].waited_ns;
    longest = std::max<long long>(longest, figures[w].longest_ns);
  }
  EXPECT_EQ(incomplete, 0) << "reads that were not one complete file";
  EXPECT_EQ(went_back, 0) << "reads in which a counter went back: an update was lost";
  EXPECT_EQ(test::other_files(folder, "Web.config"), std::vector<std::string>{});
  std::printf("    %d writers x %d saves in %.1f s: %ld reads, %ld incomplete, %ld with a counter gone back; "
              "%ld waits for the lock, mean %.1f ms, longest %.1f ms; %ld failed saves\n",
              writers, saves, seconds, reads, incomplete, went_back, waits, waits ? waited / 1e6 / waits : 0.0,
              longest / 1e6, failed);
  ::munmap(page, sizeof(Figures) * writers);
}

// Eight writers use every entry of kSlots; with 2 or 3 only operations of WebConfig compete.
INSTANTIATE_TEST_SUITE_P(Writers, ConcurrentWriters, testing::Values(2, 3, 8),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Writers"; });

}  // namespace
}  // namespace quelvar
