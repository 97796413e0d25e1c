// How the command speaks: every message starts with "quelvar: ", usage errors point to the help and
// suggest what was probably meant, and a failed save says what FOLDER tells about the mistake.
#include <sys/stat.h>
#include <unistd.h>

#include "command_fixture.h"
#include "help_options.h"

namespace quelvar::test {
namespace {

// Passed where a message might quote an argument: as a second folder, as the value of --pwd and as
// a stray word. The expected messages name the position or the option instead.
const std::string kSecret = "Xy7-distinctive-S3cret";

// Every case compares the whole of standard error, so an extra line, a missing pointer to the help
// or a quoted argument fails it. Exit code 2 stands for usage errors, while a save that was
// understood but failed gives 1 further down.
TEST_F(CommandTest, UsageErrorsSayWhatIsWrongInOneVoiceAndChangeNothing) {
  const std::string before = web_config();
  // Valid except that --host and --port are left out. Used alone it is the case of forgotten
  // options; the other cases add their own mistake through `plus`.
  const std::vector<std::string> remoting = {"save-remoting-settings", web(), "--srv-name", "a", "--chnl-typ", "b"};
  auto plus = [&](std::vector<std::string> extra) {
    auto all = remoting;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string message;  // the whole first line after "quelvar: "
  } cases[] = {
      {"nothing", {}, "a command is required (see quelvar --help)"},
      {"an option before any command",
       {"--verison"},
       "--verison is not an option; did you mean --version? (see quelvar --help)"},
      {"an unknown option before any command",
       {"--bogus"},
       "--bogus is not an option of quelvar itself: a command comes first (see quelvar --help)"},
      {"a misspelt command",
       {"save-remoting-setings", web()},
       "there is no command 'save-remoting-setings'; did you mean save-remoting-settings? (see quelvar --help)"},
      {"a misspelt option", plus({"--hots", "h", "--port", "1"}),
       "save-remoting-settings has no option --hots; did you mean --host? (see quelvar save-remoting-settings --help)"},
      {"an option in another case", plus({"--Host", "h", "--port", "1"}),
       "save-remoting-settings has no option --Host; did you mean --host? (see quelvar save-remoting-settings --help)"},
      {"forgotten options", remoting,
       "save-remoting-settings needs --host and --port (see quelvar save-remoting-settings --help)"},
      {"no folder",
       {"save-pallet-validator-client-settings", "--url", "u"},
       "save-pallet-validator-client-settings needs FOLDER (see quelvar save-pallet-validator-client-settings --help)"},
      {"an empty folder",
       {"save-pallet-validator-client-settings", "", "--url", "u"},
       "FOLDER is empty: give the folder that holds the file (. for this one) (see quelvar "
       "save-pallet-validator-client-settings --help)"},
      {"two folders",
       {"save-pallet-validator-client-settings", web(), kSecret, "--url", "u"},
       "save-pallet-validator-client-settings takes one FOLDER, and the 2nd argument is another (see quelvar "
       "save-pallet-validator-client-settings --help)"},
      {"an option and its published name", plus({"--host", "h", "--sHost", "h2", "--port", "1"}),
       "--sHost gives --host again: give it once (see quelvar save-remoting-settings --help)"},
      {"the password on the command line",
       {"save-db-settings", web(), "--pwd=" + kSecret},
       "--pwd is not accepted: other users can read a command line; use --pwd-file FILE, or --pwd-file - to read "
       "the password from standard input"},
      {"a word where none is taken",
       {"list-products", kSecret},
       "list-products takes no argument without an option name (the 1st argument) (see quelvar list-products "
       "--help)"},
      {"a wait that is no number of seconds", plus({"--host", "h", "--port", "1", "--wait=ten"}),
       "--wait is a number of seconds from 0 to 86400 (0: fail at once when another save of the file runs) (see "
       "quelvar save-remoting-settings --help)"},
      {"an empty wait", plus({"--host", "h", "--port", "1", "--wait="}),
       "--wait is a number of seconds from 0 to 86400 (0: fail at once when another save of the file runs) (see "
       "quelvar save-remoting-settings --help)"},
      {"a view that is not one",
       {"list-products", "--registry", "r", "--view", "16"},
       "--view is 64 or 32 (see quelvar list-products --help)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = quelvar(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "quelvar: " + c.message + "\n");
    EXPECT_EQ(r.out, "");
    // The file is read again after every case, so a command that saved first and complained
    // afterwards would be caught.
    EXPECT_EQ(web_config(), before);
  }
}

// With --json, a caller that parses standard output must get one object even when the arguments
// are wrong. The cases put the mistake after --json in different forms: an unknown option, a
// refused one, a missing operand, a word too many and an option without its value.
TEST_F(CommandTest, ArgumentsThatDoNotParseStillGiveJsonItsOneObject) {
  const std::vector<std::string> cases[] = {
      {"save-remoting-settings", web(), "--json", "--hots", "h"},
      {"save-db-settings", web(), "--json", "--pwd", kSecret},
      {"show", "--json"},
      {"list-products", "--json", "stray"},
      {"get-uninstall-string", "--json", "--view"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args.back());
    const auto r = quelvar(args);
    EXPECT_EQ(r.exit_code, 2);
    const auto out = json_of(r);
    // The object's error is the line on standard error without the "quelvar: " prefix and the
    // newline, so putting both back must give that output exactly.
    EXPECT_EQ("quelvar: " + out.value("error", "") + "\n", r.err);
    // rfind with position 0 tests for a prefix: only the save commands have a `saved` field to
    // check, and a usage error must leave it false.
    if (args[0].rfind("save-", 0) == 0) EXPECT_EQ(out["saved"], false);
    EXPECT_EQ(r.out.find(kSecret), std::string::npos);
  }
  // `--` ends the options and nothing else: without --json before it, a usage error prints nothing on
  // standard output; a --json after it is an operand, not the option.
  const std::vector<std::string> plain[] = {
      {"show", "--", "t", "extra"},
      {"get-uninstall-string", "--", "a", "b"},
      {"show", "--", "--json", "extra"},
  };
  for (const auto& args : plain) {
    SCOPED_TRACE(args[0] + " " + args[2]);
    const auto r = quelvar(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(in_one_voice(r.err)) << r.err;
  }
}

// Each case makes the same save fail through FOLDER alone. The first line of the message carries
// the system's reason or the folder's state, and where the mistake can be guessed a suggestion
// follows. Exit code 1 tells these failures from usage errors.
TEST_F(CommandTest, AFailedSaveSaysWhatFolderTellsWithTheSystemsReason) {
  // The hidden file is there only so that the folder exists while holding no Web.config.
  dir.write("empty/.keep", "");
  // Given as FOLDER, this path gets "/Web.config" appended once more and so runs through a regular
  // file, which the system refuses with "Not a directory".
  const std::string file = web() + "/Web.config";
  struct Case {
    const char* what;
    std::string folder;
    std::vector<std::string> in_err;
  } cases[] = {
      {"the file instead of its folder",
       file,
       {"cannot open " + file + "/Web.config: Not a directory",
        "quelvar: FOLDER is the folder that holds Web.config; did you mean " + web() + "?"}},
      {"the file with a slash", file + "/", {"did you mean " + web() + "?"}},
      {"a folder that does not exist",
       dir.str() + "/nowhere",
       {"quelvar: the folder " + dir.str() + "/nowhere does not exist (No such file or directory)"}},
      {"a ~ no shell expanded",
       "~/rfid",
       {"the folder ~/rfid does not exist (No such file or directory): no shell replaced its '~'"}},
      {"a folder without the file",
       dir.str() + "/empty",
       {"quelvar: the folder " + dir.str() + "/empty holds no Web.config (No such file or directory)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Run both ways because --json must add its report without changing what standard error says.
    for (const bool json : {false, true}) {
      std::vector<std::string> args = {
          "save-remoting-settings", c.folder, "--srv-name", "a", "--chnl-typ", "b", "--host", "c", "--port", "d"};
      if (json) args.push_back("--json");
      const auto r = quelvar(args);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_TRUE(in_one_voice(r.err)) << r.err;
      for (const std::string& part : c.in_err) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
      if (json) {
        const auto report = json_of(r);
        EXPECT_EQ(report["saved"], false);
        EXPECT_FALSE(report.value("hint", "").empty()) << r.out;
        // The report splits standard error in two: `error` is the first line and `hint` the
        // second, each without its prefix. Joined again they must match byte for byte, so no third
        // line can slip in.
        EXPECT_EQ("quelvar: " + report.value("error", "") + "\nquelvar: " + report.value("hint", "") + "\n", r.err);
      }
    }
  }
}

// The new file is made beside the old one, so a folder that refuses it fails even a writable file.
TEST_F(CommandTest, AFolderThatCannotTakeTheNewFileIsNamed) {
  const std::string app = web();
  // Opens the temporary folder to other users, because the run as nobody below has to pass through
  // it to reach the app folder.
  ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
  // Mode 0555 still lets the file be found and read, so the first step that can fail is making the
  // new file. The write bit is put back right after the run, since an ordinary user cannot empty a
  // folder without it.
  ASSERT_EQ(::chmod(app.c_str(), 0555), 0);
  std::vector<std::string> args = {
      "save-remoting-settings", app, "--srv-name", "a", "--chnl-typ", "b", "--host", "c", "--port", "d"};
  CommandResult r;
  if (::geteuid() == 0) {
    // root writes anywhere: run as nobody, who may read the file but not write in its folder.
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", QUELVAR_BINARY});
    // setpriv takes its own options first and then the program to run, which is why QUELVAR_BINARY
    // was inserted after them and before the command's arguments.
    r = run_command("/usr/bin/setpriv", args);
  } else {
    r = quelvar(args);
  }
  ::chmod(app.c_str(), 0755);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(in_one_voice(r.err)) << r.err;
  EXPECT_NE(r.err.find("quelvar: the folder " + app + " does not let this user write in it (Permission denied)"),
            std::string::npos)
      << r.err;
}

// The reading commands' options follow the same rule as the saves' (save_command_test.cpp holds those):
// a value that starts with '-' must follow '=', and `--opt=` is an empty value, refused where it
// cannot be one.
TEST_F(CommandTest, TheReadingCommandsTakeValuesByTheSameRule) {
  const std::string registry = dir.str() + "/registry/system.reg";
  struct Case {
    std::string command;
    std::string operand;  // empty: the command takes none
    std::vector<std::pair<std::string, std::string>> options;
  } cases[] = {
      {"list-products", "", {{"--registry", registry}}},
      {"get-uninstall-string", "RFID Server", {{"--registry", registry}}},
  };
  for (const Case& c : cases) {
    for (const HelpOption& option : help_options(c.command)) {
      if (!option.takes_value) continue;
      for (const std::string& spelling : option.names) {
        // A name without a leading '-' is the operand's placeholder, which cannot be written as an
        // option.
        if (spelling[0] != '-') continue;
        SCOPED_TRACE(c.command + " " + spelling);
        // Everything the command needs but the option under test.
        std::vector<std::string> args = {c.command};
        // When the option under test is itself the named form of the operand, the operand is left
        // out; otherwise it would be given twice and that error would hide the one looked for.
        if (!c.operand.empty() && !option.operand) args.push_back(c.operand);
        for (const auto& [name, value] : c.options) {
          // Comparing with the first name leaves the option out whichever of its spellings is
          // being tried.
          if (name != option.names[0]) args.insert(args.end(), {name, value});
        }
        auto with = [&](std::vector<std::string> tail) {
          auto all = args;
          all.insert(all.end(), tail.begin(), tail.end());
          return quelvar(all);
        };
        // --json stands where the value would be. It must not be swallowed as one, and the message
        // must show the spelling with '=' that would allow it.
        auto r = with({spelling, "--json"});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find("write " + spelling + "=VALUE"), std::string::npos) << r.err;
        r = with({spelling + "="});
        // The empty display name is a valid question that finds no product, so the command gets as
        // far as the lookup and exits with 3. The other options refuse an empty value as a usage
        // error.
        EXPECT_EQ(r.exit_code, spelling == "--i_sDisplayName" ? 3 : 2) << r.err;  // an empty name matches nothing
      }
    }
  }
}

TEST_F(CommandTest, HelpShowsTheProgramsNameAndEachOptionOnce) {
  // The empty string stands for the program's own help, asked for with -h alone.
  for (const std::string command : {"", "save-db-settings", "show", "get-uninstall-string"}) {
    SCOPED_TRACE(command);
    const auto r = quelvar(command.empty() ? std::vector<std::string>{"-h"} : std::vector<std::string>{command, "-h"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind("Usage: quelvar " + command, 0), 0u) << r.out;
    // The usage line must carry the plain name, not the path the test happened to start the
    // program by.
    EXPECT_EQ(r.out.find(QUELVAR_BINARY), std::string::npos);
  }
  const std::string help = quelvar({"save-db-settings", "--help"}).out;
  EXPECT_NE(help.find("\n  FOLDER, --configFilepath FOLDER "), std::string::npos) << help;
  // First and last occurrence at the same place means exactly one. Two failed searches would be
  // equal as well, so the check above, which finds the option, has to come with it.
  EXPECT_EQ(help.find("--configFilepath"), help.rfind("--configFilepath"));
}

}  // namespace
}  // namespace quelvar::test
