/*
 * Tests mergeTOML, which appends, keeps or replaces one server's table in TOML text, along with
 * the quoting helpers tomlString and tomlKey. Each result's After text is compared with literal
 * expected text. Exists records that a table for the name was found, and Same that it means the
 * same entry as the server. When python3 is found, TOMLReader also parses the written text with
 * tomllib, batched into one process, and matches the stored entry against JSON, so the output is
 * checked by a reader independent of the merge.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clients/config_merge.h"
#include "values/json.h"
#include "platform/atomic_write.h"
#include "platform/files.h"
#include "temp_dir.h"
#include "platform/child_process.h"

namespace pelg::clients {
namespace {

// kBlock is exactly what mergeTOML writes for kTOMLServer, and kEntryJSON is the same entry as
// JSON for the Python check.
const Server kTOMLServer{"pellagon", "npx", {"-y", "@pellagon/cli@1.0.0", "mcp"}, "", ""};
const std::string kBlock =
    "[mcp_servers.pellagon]\ncommand = \"npx\"\nargs = [\"-y\", \"@pellagon/cli@1.0.0\", \"mcp\"]\n";
const std::string kEntryJSON = R"({"command": "npx", "args": ["-y", "@pellagon/cli@1.0.0", "mcp"]})";

// Reads TOML files with Python's own reader, which owes nothing to the merge.
// One python3 process reads every file of a batch.
class TOMLReader {
 public:
  /// A text to read and, when EntryJSON is not empty, the JSON value that
  /// mcp_servers.<Name> must equal.
  struct Check {
    std::string Text;
    std::string EntryJSON;
    // The key looked up under mcp_servers when EntryJSON is set.
    std::string Name = "pellagon";
  };

  // When python3 is not found, python_ stays empty and available() is false, so tests that need it
  // skip.
  TOMLReader() {
    if (auto python = process::findProgram("python3")) python_ = *python;
  }
  bool available() const { return !python_.empty() && !dir_.empty(); }

  /// For each check in order: "" when the text reads as TOML and the entry
  /// matches; else what went wrong.
  std::vector<std::string> check(const std::vector<Check>& checks) {
    // Each check is written as three files named by its index (i.toml, i.json, i.name), which the
    // script finds by index. Binary mode keeps CR LF and every byte as given.
    for (size_t i = 0; i < checks.size(); ++i) {
      const std::string stem = files::join(dir_, std::to_string(i));
      std::ofstream(stem + ".toml", std::ios::binary) << checks[i].Text;
      std::ofstream(stem + ".json", std::ios::binary) << checks[i].EntryJSON;
      std::ofstream(stem + ".name", std::ios::binary) << checks[i].Name;
    }
    // One line per file: the JSON string "" or what went wrong.
    static const char* kScript =
        "import json, os, sys, tomllib\n"
        "folder, count = sys.argv[1], int(sys.argv[2])\n"
        "def read(stem):\n"
        "    try:\n"
        "        doc = tomllib.load(open(stem + '.toml', 'rb'))\n"
        "        want = open(stem + '.json').read()\n"
        "        if want:\n"
        "            got = doc['mcp_servers'][open(stem + '.name').read()]\n"
        "            if got != json.loads(want): return 'entry is %r' % (got,)\n"
        "        return ''\n"
        "    except Exception as e:\n"
        "        return '%s: %s' % (type(e).__name__, e)\n"
        "for i in range(count):\n"
        "    print(json.dumps(read(os.path.join(folder, str(i)))))\n";
    // The script prints each answer as a JSON string, so a message holding newlines still takes
    // one line.
    std::vector<std::string> results(checks.size());
    auto finished = process::run(python_, {"-c", kScript, dir_, std::to_string(checks.size())});
    // If the process could not run, its error is used; if it exited with failure, its stdout and
    // stderr are. Any such failure becomes every check's result.
    std::string failure = !finished ? finished.error().message() : finished->ok() ? "" : finished->Out + finished->Err;
    std::istringstream lines(finished ? finished->Out : "");
    std::string line;
    for (std::string& result : results) {
      if (!failure.empty()) {
        result = failure;
      } else if (!std::getline(lines, line)) {
        result = "python3 gave no answer";
      } else {
        // A line that is not a JSON string is reported whole.
        auto read = ParseJSON(line);
        result = read.ok() && read->isString() ? read->asString() : "python3 answered " + line;
      }
    }
    return results;
  }
  /// One text, read alone.
  std::string check(const std::string& text, const std::string& entryJSON = "", const std::string& name = "pellagon") {
    return check(std::vector<Check>{{text, entryJSON, name}})[0];
  }

 private:
  std::string python_;
  // tmp_ is declared before dir_ so the temporary directory exists when dir_ is initialised from
  // its path.
  test_support::TempDir tmp_{"pelg-toml"};
  std::string dir_ = tmp_.path();
};

TEST(TOMLQuoting, StringsAndKeys) {
  EXPECT_EQ(tomlString("plain"), "\"plain\"");
  EXPECT_EQ(tomlString("a\"b\\c\nd\te"), "\"a\\\"b\\\\c\\nd\\te\"");
  EXPECT_EQ(tomlString(std::string("\x01\r\b\f\x1f\x7f\0", 7)), "\"\\u0001\\r\\b\\f\\u001F\\u007F\\u0000\"");
  EXPECT_EQ(tomlString("é ok"), "\"é ok\"");
  EXPECT_EQ(tomlKey("pellagon_2-x"), "pellagon_2-x");
  EXPECT_EQ(tomlKey("a.b"), "\"a.b\"");
  EXPECT_EQ(tomlKey("a b"), "\"a b\"");
  EXPECT_EQ(tomlKey(""), "\"\"");
}

TEST(TOMLQuoting, EveryControlCharacterReadsBack) {
  TOMLReader reader;
  if (!reader.available()) GTEST_SKIP() << "python3 with tomllib is not installed";
  std::string hostile;
  // Every byte below 0x20 is added, then DEL, both quote kinds, a backslash, a non-ASCII letter,
  // ']' and '#'. The result is used as the command, as an argument, and beside an empty argument.
  for (int c = 0; c < 0x20; ++c) hostile += static_cast<char>(c);
  hostile += "\x7f\"\\'é]#";
  Server server{"pellagon", hostile, {hostile, ""}, "", ""};
  auto merged = mergeTOML("", "mcp_servers", false, server);
  ASSERT_TRUE(merged.ok());
  // The expected entry is built with writeJSON so its quoting follows JSON and does not depend on
  // the TOML code under test.
  std::string quoted = writeJSON(Value::string(hostile));
  EXPECT_EQ(reader.check(merged->After, "{\"command\": " + quoted + ", \"args\": [" + quoted + ", \"\"]}"), "");
}

// Cases cover a new or blank file, appending after existing text with one blank line between,
// spotting an equal table however it is spelled, and keeping or (with Force) replacing a different
// one. Replacement also removes its sub-tables wherever they are. Text that only looks like a
// header, inside multi-line strings, nested lists or dotted keys, is left alone.
TEST(MergeTOML, AppendsKeepsOrReplacesTheTable) {
  struct Case {
    const char* Name;
    std::string Before;
    bool Force;
    std::string After;  // "=" means before unchanged
    bool Exists;
    bool Same;
  };
  // An existing table for the same name whose entry differs from kTOMLServer's.
  const std::string old = "[mcp_servers.pellagon]\ncommand = \"old\"\n";
  const Case cases[] = {
      {"new file", "", false, kBlock, false, false},
      {"blank file", "\n  \n", false, kBlock, false, false},
      {"appended after a blank line", "[other]\nx = 1\n", false, "[other]\nx = 1\n\n" + kBlock, false, false},
      {"appended to a file without a final line feed", "# mine\n[other]\nx = 1", false,
       "# mine\n[other]\nx = 1\n\n" + kBlock, false, false},
      {"same table", "top = 1\n\n" + kBlock + "\n# next\n[other]\n", false, "=", true, true},
      {"same table with CR LF", "[other]\r\nx = 1\r\n\r\n[mcp_servers.pellagon]\r\ncommand = \"npx\"\r\n"
                                "args = [\"-y\", \"@pellagon/cli@1.0.0\", \"mcp\"]\r\n",
       false, "=", true, true},
      {"different table kept", old, false, "=", true, false},
      // The same table in another spelling is the same: it is compared by what it means.
      {"same table under a quoted header", "[mcp_servers.\"pellagon\"]\ncommand = \"npx\"\nargs = [\"-y\", "
                                           "\"@pellagon/cli@1.0.0\", \"mcp\"]\n",
       false, "=", true, true},
      {"same table in other quotes, order, spacing and lines",
       "[ mcp_servers . 'pellagon' ]  # ours\n# how it starts\nargs=[\n  '-y',  # fetch it\n  \"@pellagon/cli@1.0.0\","
       "\n  \"\\u006Dcp\",\n]\n\ncommand   =   'npx'  # npx\n\n[next]\n",
       true, "=", true, true},
      {"an entry with one more value differs",
       "[mcp_servers.\"pellagon\"]\ncommand = \"npx\"\nargs = [\"-y\", \"@pellagon/cli@1.0.0\", \"mcp\"]\nenabled = true\n",
       false, "=", true, false},
      {"an entry with a sub-table differs",
       kBlock + "[mcp_servers.pellagon.env]\nA = \"1\"\n", false, "=", true, false},
      {"an entry whose list holds other values differs",
       "[mcp_servers.pellagon]\ncommand = \"npx\"\nargs = [\"-y\", \"@pellagon/cli@1.0.0\", \"mcp\", \"x\"]\n", false,
       "=", true, false},
      {"different table replaced", "a = 1\n" + old, true, "a = 1\n" + kBlock, true, false},
      {"replaced with its sub-tables; the next table, its comment and blank line stay",
       "[mcp_servers.pellagon]\ncommand = \"old\"\n\n[mcp_servers.pellagon.env]\nA = \"1\"\n\n# other servers\n\n"
       "[mcp_servers.other]\ncommand = \"x\"\n",
       true, kBlock + "\n# other servers\n\n[mcp_servers.other]\ncommand = \"x\"\n", true, false},
      {"a sub-table elsewhere goes too",
       "[mcp_servers.pellagon.env]\nA = \"1\"\n\n[x]\ny = 2\n\n" + old, true, "[x]\ny = 2\n\n" + kBlock, true, false},
      {"headers with blanks and quotes are found",
       "[ mcp_servers . \"pellagon\" ]  # mine\ncommand = \"old\"\n[ mcp_servers.'pellagon'.env ]\nB = \"2\"\n", true,
       kBlock, true, false},
      {"a header inside a multi-line string is text",
       "note = \"\"\"\n[mcp_servers.pellagon]\ncommand = \"fake\"\n\"\"\"\n", false,
       "note = \"\"\"\n[mcp_servers.pellagon]\ncommand = \"fake\"\n\"\"\"\n\n" + kBlock, false, false},
      {"a header inside a literal multi-line string is text", "note = '''\n[mcp_servers.pellagon]\n'''\n", false,
       "note = '''\n[mcp_servers.pellagon]\n'''\n\n" + kBlock, false, false},
      {"a list spanning lines is not a header",
       "[mcp_servers.pellagon]\ncommand = \"old\"\nargs = [\n  [\"x\"],\n  [\"mcp_servers\"],\n]\n\n[next]\n", true,
       kBlock + "\n[next]\n", true, false},
      {"dotted keys of another table are no definition", "[other]\nmcp_servers.pellagon = 1\n", false,
       "[other]\nmcp_servers.pellagon = 1\n\n" + kBlock, false, false},
      {"a sibling defined with dotted keys at the top", "mcp_servers.other.command = \"x\"\n", false,
       "mcp_servers.other.command = \"x\"\n\n" + kBlock, false, false},
  };
  TOMLReader reader;
  std::vector<TOMLReader::Check> written;
  for (const Case& c : cases) {
    auto merged = mergeTOML(c.Before, "mcp_servers", c.Force, kTOMLServer);
    ASSERT_TRUE(merged.ok()) << c.Name << ": " << merged.error().message();
    EXPECT_EQ(merged->After, c.After == "=" ? c.Before : c.After) << c.Name;
    EXPECT_EQ(merged->Exists, c.Exists) << c.Name;
    EXPECT_EQ(merged->Same, c.Same) << c.Name;
    // The text holds our entry when nothing existed, when Force replaced it, or when the existing
    // one was already equal. Otherwise the reader only checks that the text parses.
    bool holdsOurs = !merged->Exists || c.Force || merged->Same;
    written.push_back({merged->After, holdsOurs ? kEntryJSON : ""});
  }
  // Every case's text goes to one python3 run, and results are matched back to cases by index.
  if (reader.available()) {
    std::vector<std::string> read = reader.check(written);
    for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], "") << cases[i].Name;
  }
  // The skip comes after the merge expectations, so those still count when Python is absent.
  if (!reader.available()) GTEST_SKIP() << "python3 with tomllib is not installed; the written files were not read back";
}

// With Force, a command table is replaced by the URL form. The reader is given the name "rules" to
// look up.
TEST(MergeTOML, URLServer) {
  Server remote{"rules", "", {}, "https://rules.example.com/mcp", ""};
  auto merged = mergeTOML("[mcp_servers.rules]\ncommand = \"npx\"\n", "mcp_servers", true, remote);
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(merged->After, "[mcp_servers.rules]\nurl = \"https://rules.example.com/mcp\"\n");
  TOMLReader reader;
  if (reader.available()) {
    EXPECT_EQ(reader.check(merged->After, R"({"url": "https://rules.example.com/mcp"})", "rules"), "");
  }
}

// Definitions the merge will not rewrite are refused with or without Force: inline tables, dotted
// keys, arrays of tables, and a sub-table where the entry writes a value. Every message ends with
// the by-hand hint.
TEST(MergeTOML, RefusesOtherDefinitionsOfTheEntry) {
  const std::string byHand = "; edit it by hand (pelg mcp install --print shows the entry)";
  const std::pair<std::string, std::string> cases[] = {
      {"[mcp_servers]\npellagon = { command = \"x\" }\n", "\"pellagon\" is defined inline or with dotted keys"},
      {"[mcp_servers]\n  \"pellagon\" . command = \"x\"\n", "\"pellagon\" is defined inline or with dotted keys"},
      {"[mcp_servers]\n'pellagon'.args = []\n", "\"pellagon\" is defined inline or with dotted keys"},
      {"mcp_servers.pellagon.command = \"x\"\n[other]\n", "\"pellagon\" is defined inline or with dotted keys"},
      {"mcp_servers . \"pellagon\" = {}\n", "\"pellagon\" is defined inline or with dotted keys"},
      {"mcp_servers = { other = {} }\n", "\"mcp_servers\" is defined inline or with dotted keys"},
      {"[[mcp_servers]]\nx = 1\n", "\"mcp_servers\" is an array of tables"},
      {"[[mcp_servers.pellagon]]\ncommand = \"x\"\n", "\"mcp_servers.pellagon\" is an array of tables"},
      {"[mcp_servers.pellagon.args]\nx = 1\n",
       "\"pellagon\" has a sub-table \"mcp_servers.pellagon.args\" where the entry has a value"},
  };
  for (const auto& [before, error] : cases) {
    for (bool force : {false, true}) {
      auto merged = mergeTOML(before, "mcp_servers", force, kTOMLServer);
      ASSERT_FALSE(merged.ok()) << before;
      EXPECT_EQ(merged.error().message(), error + byHand) << before;
    }
  }
  // The sub-table that clashes goes with the table it belongs to when that is replaced.
  auto replaced = mergeTOML("[mcp_servers.pellagon]\n[mcp_servers.pellagon.args]\nx = 1\n", "mcp_servers", true, kTOMLServer);
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(replaced->After, kBlock);

  // An invalid server name is refused even on empty text. A command holding byte 0xFF, which
  // cannot appear in UTF-8, is refused as well.
  Server dotted{"a.b", "npx", {}, "", ""};
  auto refused = mergeTOML("", "mcp_servers", false, dotted);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "server name \"a.b\": use letters, digits, '_' and '-'");
  Server binary{"pellagon", "/opt/\xff", {}, "", ""};
  EXPECT_FALSE(mergeTOML("", "mcp_servers", false, binary).ok());
}

// Merging twice changes nothing. The text mixes LF and CR LF and has a comment, and each second
// run reports Exists and Same with After unchanged. text carries over, so the second server, whose
// args hold a blank and quotes, is merged into a file that already holds the first.
TEST(MergeTOML, ASecondRunFindsWhatTheFirstWrote) {
  std::string text = "# codex settings\nmodel = \"x\"\r\n";
  for (const Server& server : {kTOMLServer, Server{"other_1", "/bin/x", {"a b", "\"q\""}, "", ""}}) {
    auto first = mergeTOML(text, "mcp_servers", false, server);
    ASSERT_TRUE(first.ok());
    auto second = mergeTOML(first->After, "mcp_servers", false, server);
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(second->Exists && second->Same) << server.Name;
    EXPECT_EQ(second->After, first->After);
    text = first->After;
  }
}

}  // namespace
}  // namespace pelg::clients
