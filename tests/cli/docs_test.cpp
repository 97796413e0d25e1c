// The manual, the bash completion and the README against the command's real options, as --help
// gives them, so that none of them can drift from the command.
#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "command_fixture.h"
#include "help_options.h"

namespace quelvar::test {
namespace {

const std::string kSource = QUELVAR_SOURCE;

bool is_save(const std::string& command) { return command.rfind("save-", 0) == 0; }

// Every option-like word (-n, --db-type) standing on its own in `text`.
std::set<std::string> options_in(const std::string& text) {
  // Group 1 is the character before the word, group 2 the word itself, which is what is kept. An
  // option must follow the start of the text, white space or one of a few marks, so the hyphens
  // inside save-db-settings match nothing. The character after a word is not consumed: in
  // "-n|--json" the bar is still there to introduce --json.
  static const std::regex word(R"((^|[\s(\[,|"'])(--?[A-Za-z][A-Za-z0-9_]*(-[A-Za-z0-9_]+)*))");
  std::set<std::string> out;
  for (std::sregex_iterator it(text.begin(), text.end(), word), end; it != end; ++it) out.insert((*it)[2]);
  return out;
}

// The manual as plain text, by section (.SH and .SS titles).
std::map<std::string, std::string> manual_sections() {
  // Roff escapes are undone before any option is searched for: \fB\-\-db\-type\fR ends as
  // --db-type. With the font escape left in, the B right before the hyphens would keep options_in
  // from seeing the word.
  std::string text = read_file(kSource + "/packaging/quelvar.1.in");
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
  std::map<std::string, std::string> sections;
  std::string current;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".SH ", 0) == 0 || line.rfind(".SS ", 0) == 0) {
      current = line.substr(4);
      continue;
    }
    sections[current] += line + "\n";
  }
  return sections;
}

std::set<std::string> spellings(const std::string& command) {
  std::set<std::string> out;
  for (const HelpOption& option : help_options(command)) {
    for (const std::string& name : option.names)
      if (name[0] == '-') out.insert(name);
  }
  return out;
}

const char* const kSharedSaveOptions = "Options of every save command";

// Checks in both directions: what a command offers must be described in its section or, for a
// save, in the shared text, and what a section names must be an option the command has.
TEST(Documentation, TheManualDescribesEveryCommandWithItsRealOptions) {
  const auto sections = manual_sections();
  const auto commands = command_names();
  ASSERT_FALSE(commands.empty());
  // Starts as the first command's options and loses, save by save, whatever the next save lacks.
  // An option still here at the end may be described once in the shared text instead of in each
  // section.
  std::set<std::string> shared = spellings(commands.front());
  for (const std::string& command : commands) {
    if (!is_save(command)) continue;
    std::set<std::string> both;
    const auto own = spellings(command);
    std::set_intersection(shared.begin(), shared.end(), own.begin(), own.end(), std::inserter(both, both.begin()));
    shared = both;
  }
  // The union, where shared is the intersection: the shared text may name an option that only some
  // saves have, but not one that none has.
  std::set<std::string> any_save;
  for (const std::string& command : commands) {
    if (is_save(command)) any_save.merge(spellings(command));
  }
  // What every save shares is described once, before and after the saves' own sections.
  const std::set<std::string> in_shared = options_in(sections.at("COMMANDS") + sections.at(kSharedSaveOptions));
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(sections.count(command)) << "no section " << command;
    const std::string& section = sections.at(command);
    const std::set<std::string> described = options_in(section);
    for (const std::string& option : spellings(command)) {
      if (option == "-h" || option == "--help") continue;
      const bool found =
          described.count(option) || (is_save(command) && shared.count(option) && in_shared.count(option));
      EXPECT_TRUE(found) << option << " is not in the manual";
    }
    // --pwd passes here whether or not the command's --help lists it; any other word that looks
    // like an option must be listed.
    for (const std::string& option : described) {
      EXPECT_TRUE(spellings(command).count(option) || option == "--pwd")
          << option << " is not an option of " << command;
    }
    EXPECT_NE(section.find(".EX\n"), std::string::npos) << "no example";
    EXPECT_NE(section.find("quelvar " + command), std::string::npos);
  }
  for (const std::string& option : in_shared) EXPECT_TRUE(any_save.count(option)) << option << " is no save's option";
  for (const std::string& code : {"0", "1", "2", "3"}) {
    EXPECT_NE(sections.at("EXIT STATUS").find(".B " + code + "\n"), std::string::npos) << code;
  }
  const std::string global = sections.at("GLOBAL OPTIONS");
  for (const std::string& option : {"-h", "--help", "--version"}) EXPECT_TRUE(options_in(global).count(option));
}

// Runs the completion as bash would for the words typed so far (the last is the one completed),
// in `folder`, and returns the candidates.
std::set<std::string> completed(const std::vector<std::string>& words, const std::string& folder) {
  // bash -c gives the first word after the script to $0, here the completion file, and the next to
  // $1, the folder; shift then leaves just the typed words for COMP_WORDS. COMP_CWORD is the index
  // of the last one, 2 when three words are typed. The && chain makes a failed source or cd, or a
  // non-zero return from _quelvar, show up in the exit code.
  const std::string script =
      "source \"$0\" && cd \"$1\" && shift && COMP_WORDS=(\"$@\") && "
      "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _quelvar && printf '%s\\n' \"${COMPREPLY[@]}\"";
  std::vector<std::string> args = {"-c", script, kSource + "/packaging/quelvar.bash", folder};
  args.insert(args.end(), words.begin(), words.end());
  const auto r = run_command("/bin/bash", args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::set<std::string> out;
  std::istringstream in(r.out);
  // With no candidates printf still prints one empty line, which must not count as a candidate.
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.insert(line);
  return out;
}

TEST_F(CommandTest, CompletionOffersTheRealCommandsAndOptions) {
  // One folder and one file, so that the cases tell two kinds of completion apart: a place for a
  // folder offers sub alone, a place for a file offers both.
  std::filesystem::create_directories(dir.path() / "work/sub");
  dir.write("work/file", "");
  const std::string work = dir.str() + "/work";

  const auto commands = command_names();
  std::set<std::string> expected(commands.begin(), commands.end());
  expected.insert({"--help", "--version"});
  EXPECT_EQ(completed({"quelvar", ""}, work), expected);
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    std::set<std::string> own;  // each option's own name: its first long spelling, not a published alias
    for (const HelpOption& option : help_options(command)) {
      if (option.operand) continue;
      // Relies on every row that is not an operand having a name with two hyphens, since the
      // iterator is dereferenced directly.
      own.insert(
          *std::find_if(option.names.begin(), option.names.end(), [](auto& n) { return n.rfind("--", 0) == 0; }));
    }
    EXPECT_EQ(completed({"quelvar", command, "--"}, work), own);
  }
  // bash splits words at =, so --registry=f reaches a completion as the three words --registry, =
  // and f. Each case needs at least three words, as the trace below reads words[2].
  struct Case {
    std::vector<std::string> words;
    std::set<std::string> expected;
  } cases[] = {
      {{"quelvar", "show", ""}, {"sub"}},
      {{"quelvar", "save-remoting-settings", "--configFilepath", ""}, {"sub"}},
      {{"quelvar", "list-products", "--registry", ""}, {"sub", "file"}},
      {{"quelvar", "list-products", "--registry", "=", "f"}, {"file"}},
      {{"quelvar", "save-db-settings", "sub", "--pwd-file", "f"}, {"file"}},
      {{"quelvar", "get-uninstall-string", "--view", ""}, {"64", "32"}},
      {{"quelvar", "save-remoting-settings", "--host", ""}, {}},
      {{"quelvar", "save-db-settings", "sub", "--db-type", ""}, {"db2", "sqlserver", "oracle"}},
      {{"quelvar", "save-db-settings", "sub", "--db-type", "o"}, {"oracle"}},
      // An option already given is not offered again, in either spelling of its value.
      {{"quelvar", "save-remoting-settings", "sub", "--srv-name", "s", "--host", "=", "h", "--chnl-typ", "t", "--p"},
       {"--port"}},
      {{"quelvar", "get-uninstall-string", "--view", "32", "--json", "--"}, {"--registry", "--explain", "--strict", "--help"}},
      // apply: FOLDER first, then FILE, whatever options come between.
      {{"quelvar", "apply", ""}, {"sub"}},
      {{"quelvar", "apply", "--pwd-file", "file", ""}, {"sub"}},
      {{"quelvar", "apply", "sub", "--wait", "=", "1", ""}, {"sub", "file"}},
      {{"quelvar", "apply", "--configFilepath", "sub", "f"}, {"file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[2]);
    EXPECT_EQ(completed(c.words, work), c.expected);
  }
}

// get's FILE-OR-SECTION and KEY come from the files in its FOLDER, as the command reads them: only what
// get can print (no password, no entry without a value), a key with a space escaped for the shell.
TEST_F(CommandTest, CompletionOffersGetsFilesSectionsAndKeysFromTheFolder) {
  std::filesystem::create_directories(dir.path() / "work/sub");
  // appSettings stands in both files, but its entry here has no value, so the one key offered for
  // that section comes from the other file.
  dir.write("work/app/Web.config",
            "<configuration><remotingSettings><add key='service name' value='s'/><add key='host' value='h'/>"
            "</remotingSettings><appSettings><add key='validationfilepath'/></appSettings><databaseSettings>"
            "<add key='password' value='x'/><add key='user id' value='u'/></databaseSettings></configuration>");
  dir.write("work/app/ZazozoVaraderEza.exe.Config",
            "<configuration><appSettings><add key='PalletComposerWebServiceUrl' value='u'/></appSettings>"
            "</configuration>");
  const std::string work = dir.str() + "/work";
  const std::string q = QUELVAR_BINARY;  // the command as typed: the completion runs it
  struct Case {
    std::vector<std::string> words;
    std::set<std::string> expected;
  } cases[] = {
      {{q, "get", ""}, {"app", "sub"}},
      {{q, "get", "app", ""},
       {"Web.config", "ZazozoVaraderEza.exe.Config", "remotingSettings", "databaseSettings", "appSettings"}},
      {{q, "get", "app", "re"}, {"remotingSettings"}},
      {{q, "get", "--", "app", "Z"}, {"ZazozoVaraderEza.exe.Config"}},
      {{q, "get", "app", "remotingSettings", ""}, {"service\\ name", "host"}},
      {{q, "get", "app", "remotingSettings", "service\\ "}, {"service\\ name"}},
      {{q, "get", "app", "Web.config", "h"}, {"host"}},
      {{q, "get", "app", "databaseSettings", ""}, {"user\\ id"}},
      {{q, "get", "app", "appSettings", ""}, {"PalletComposerWebServiceUrl"}},
      {{q, "get", "app", "remotingSettings", "host", ""}, {}},
      {{q, "get", "nowhere", ""}, {}},
      {{q, "get", "app", "--"}, {"--help"}},
      {{q, "get", "--help", "--"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[c.words.size() - 2] + " " + c.words.back());
    EXPECT_EQ(completed(c.words, work), c.expected);
  }
}

TEST(Documentation, TheReadmeNamesOnlyRealOptions) {
  const std::string readme = read_file(kSource + "/README.md");
  const auto start = readme.find("## The `quelvar` command");
  ASSERT_NE(start, std::string::npos);
  // When no heading follows, find gives npos, and npos less start is still more than the text
  // left, so substr runs to the end of the file.
  const std::string section = readme.substr(start, readme.find("\n## ", start + 1) - start);
  // Names allowed in the section whether or not a command's own --help lists them; the loop adds
  // the spellings of each command.
  std::set<std::string> real = {"--help", "--version", "--pwd"};
  for (const std::string& command : command_names()) {
    EXPECT_NE(section.find(command), std::string::npos) << command << " is not in the README";
    const auto own = spellings(command);
    real.insert(own.begin(), own.end());
  }
  for (const std::string& option : options_in(section)) EXPECT_TRUE(real.count(option)) << option;
}

}  // namespace
}  // namespace quelvar::test
