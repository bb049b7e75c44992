/*
 * Tests the merge of a server entry into JSON config texts, read the way each client's own reader
 * reads them. mergeJSON takes the old text, a force flag, a client and a server, and returns After
 * with Exists and Same flags or an error. unreadJSON names what a client's reader would refuse in
 * a text, and jsonEntry finds a named entry. The tables check that untouched bytes, indents, line
 * ends, comments, trailing commas and a leading byte-order mark are kept. They also check that an
 * equal entry counts as the same, that force replaces an entry in place, and which texts are
 * refused with which message.
 */
#include <gtest/gtest.h>

#include <string>

#include "clients/config_merge.h"

namespace pelg::clients {
namespace {

// Three arguments, so the expected texts show both list layouts: one element per line, or all on
// one line as in kCompact.
const Server kJSONServer{"pellagon", "npx", {"-y", "p", "mcp"}, "", ""};

// The lookup result is dereferenced unchecked, so every client name in the tables has to be one
// the lookup finds.
const Client& client(const std::string& name) { return *findClient(name); }

// The indented entry of kJSONServer at the depth of a servers member.
const std::string kEntry =
    "    \"pellagon\": {\n      \"command\": \"npx\",\n      \"args\": [\n        \"-y\",\n        \"p\",\n"
    "        \"mcp\"\n      ]\n    }";
// The same entry on one line.
const std::string kCompact = R"({"command":"npx","args":["-y","p","mcp"]})";

TEST(MergeJSON, MergesIntoWhatIsThere) {
  // Exists says an entry of the server's name was already there, and Same says it already matched
  // the server in value.
  struct Case {
    const char* Name;
    const char* Client;
    std::string Before;
    bool Force;
    std::string After;  // "" means before unchanged
    bool Exists;
    bool Same;
  };
  const Case cases[] = {
      {"new file", "cursor", "", false, "{\n  \"mcpServers\": {\n" + kEntry + "\n  }\n}\n", false, false},
      {"blank file", "cursor", " \r\n\t", false, "{\n  \"mcpServers\": {\n" + kEntry + "\n  }\n}\n", false, false},
      {"opencode skeleton", "opencode", "", false,
       "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"mcp\": {\n    \"pellagon\": {\n"
       "      \"type\": \"local\",\n      \"command\": [\n        \"npx\",\n        \"-y\",\n        \"p\",\n"
       "        \"mcp\"\n      ],\n      \"enabled\": true\n    }\n  }\n}\n",
       false, false},
      {"muse skeleton", "muse", "", false,
       "{\n  \"schema_version\": 1,\n  \"mcp_servers\": {\n    \"pellagon\": {\n      \"transport\": \"stdio\",\n"
       "      \"command\": \"npx\",\n      \"args\": [\n        \"-y\",\n        \"p\",\n        \"mcp\"\n      ]\n"
       "    }\n  }\n}\n",
       false, false},
      // A file on one line gets the entry on that line; everything else stays as written.
      {"added after other members", "cursor", R"({"z": {"deep": [1, 2.50]}, "mcpServers": {"a": {}}, "y": true})", false,
       R"({"z": {"deep": [1, 2.50]}, "mcpServers": {"a": {}, "pellagon": )" + kCompact + R"(}, "y": true})", false, false},
      // Members the merge does not touch keep their text byte for byte, numbers and escapes included.
      {"untouched text kept", "cursor",
       "{\n  \"big\": 12345678901234567890123456789,\n  \"list\": [1.0, -0.0, 1e-400],\n  \"lone\": \"\\ud800\",\n"
       "  \"mcpServers\": {\n    \"mine\": {\"command\": \"x\"}\n  }\n}\n",
       false,
       "{\n  \"big\": 12345678901234567890123456789,\n  \"list\": [1.0, -0.0, 1e-400],\n  \"lone\": \"\\ud800\",\n"
       "  \"mcpServers\": {\n    \"mine\": {\"command\": \"x\"},\n" + kEntry + "\n  }\n}\n",
       false, false},
      {"key added in the file's indent", "cursor", "{\r\n    \"a\": 1.0\r\n}", false,
       "{\r\n    \"a\": 1.0,\n    \"mcpServers\": {\n        \"pellagon\": {\n            \"command\": \"npx\",\n"
       "            \"args\": [\n                \"-y\",\n                \"p\",\n                \"mcp\"\n            ]\n"
       "        }\n    }\r\n}",
       false, false},
      {"empty object on lines", "cursor", "{}\n", false, "{\n  \"mcpServers\": {\n" + kEntry + "\n  }\n}\n", false, false},
      {"empty object on one line", "cursor", "{ }", false, R"({"mcpServers": {"pellagon":)" + kCompact + "}}", false, false},
      // The reader keeps the last of two members of one name; so does the merge.
      {"last of a doubled key", "cursor",
       "{\"mcpServers\": {\"pellagon\": {\"command\": \"old\"}},\n \"mcp\\u0053ervers\": {\"pellagon\": 1.50, \"b\": 2}}", true,
       "{\"mcpServers\": {\"pellagon\": {\"command\": \"old\"}},\n \"mcp\\u0053ervers\": {\"pellagon\": " + kCompact +
           ", \"b\": 2}}",
       true, false},
      {"same in another member order", "cursor",
       R"({"mcpServers": {"pellagon": {"args": ["-y", "p", "mcp"], "command": "npx"}}})", false, "", true, true},
      // The defaults Claude Code's own command writes mean nothing more; other members do.
      {"the defaults of a tool's command", "copilot-cli",
       R"({"mcpServers": {"pellagon": {"type": "stdio", "command": "npx", "args": ["-y", "p", "mcp"], "env": {}}}})",
       false, "", true, true},
      // OpenCode's own command leaves out "enabled": true, which the tool takes for granted.
      {"opencode's own command's entry", "opencode",
       R"({"mcp": {"pellagon": {"type": "local", "command": ["npx", "-y", "p", "mcp"]}}})", false, "", true, true},
      {"an entry opencode leaves off", "opencode",
       R"({"mcp": {"pellagon": {"type": "local", "command": ["npx", "-y", "p", "mcp"], "enabled": false}}})", false, "",
       true, false},
      {"an env of its own", "copilot-cli",
       R"({"mcpServers": {"pellagon": {"command": "npx", "args": ["-y", "p", "mcp"], "env": {"A": "1"}}}})", false, "",
       true, false},
      {"different, kept", "cursor", R"({"mcpServers": {"pellagon": {"command": "old"}}})", false, "", true, false},
      {"different, replaced in place", "cursor",
       R"({"mcpServers": {"a": 1, "pellagon": {"command": "old"}, "b": 2}, "x": null})", true,
       R"({"mcpServers": {"a": 1, "pellagon": )" + kCompact + R"(, "b": 2}, "x": null})", true, false},
      {"different, replaced on its lines", "cursor",
       "{\n  \"mcpServers\": {\n    \"pellagon\": {\"command\": \"old\"},\n    \"b\": 2.0\n  }\n}\n", true,
       "{\n  \"mcpServers\": {\n" + kEntry + ",\n    \"b\": 2.0\n  }\n}\n", true, false},
      {"amp's key is one flat member", "amp", "{\"amp\": {\"mcpServers\": {}}}\n", false,
       "{\"amp\": {\"mcpServers\": {}}, \"amp.mcpServers\": {\"pellagon\":" + kCompact + "}}\n", false, false},
  };
  // A kept entry (differing without force, or already the same) must come back byte for byte, so
  // an empty After is compared against Before.
  for (const Case& c : cases) {
    auto merged = mergeJSON(c.Before, c.Force, client(c.Client), kJSONServer);
    ASSERT_TRUE(merged.ok()) << c.Name << ": " << merged.error().message();
    EXPECT_EQ(merged->After, c.After.empty() ? c.Before : c.After) << c.Name;
    EXPECT_EQ(merged->Exists, c.Exists) << c.Name;
    EXPECT_EQ(merged->Same, c.Same) << c.Name;
  }
}

// Gemini CLI, VS Code and OpenCode read their files with comments (OpenCode with trailing
// commas too): the merge reads past them and keeps every one where it was.
TEST(MergeJSON, KeepsTheCommentsOfToolsThatReadThem) {
  struct Case {
    const char* Name;
    const char* Client;
    std::string Before;
    bool Force;
    std::string After;  // "" means before unchanged
    bool Exists;
    bool Same;
  };
  // The entry as added inside a tab-indented file: each level takes one more tab than the servers
  // member, starting at two tabs.
  const std::string vscodeEntry =
      "\t\t\"pellagon\": {\n\t\t\t\"type\": \"stdio\",\n\t\t\t\"command\": \"npx\",\n\t\t\t\"args\": [\n\t\t\t\t\"-y\",\n"
      "\t\t\t\t\"p\",\n\t\t\t\t\"mcp\"\n\t\t\t]\n\t\t}";
  // The entry for the client whose servers key is "mcp". It has a "type" of local, command and
  // arguments in one list, and "enabled": true, laid out in two-space levels.
  const std::string opencodeEntry =
      "    \"pellagon\": {\n      \"type\": \"local\",\n      \"command\": [\n        \"npx\",\n        \"-y\",\n"
      "        \"p\",\n        \"mcp\"\n      ],\n      \"enabled\": true\n    }";
  // When a member is added after the last one, the comma goes straight after that member's value
  // and before any comment after it. So "x" // dark becomes "x", // dark, and the comment stays
  // beside the member it was written for. A lone carriage return does not end a line comment, so
  // the "b" after it stays inside the comment and "a" is the last member. In an object holding
  // only a comment, the entry goes right after the opening brace. After a line comment it would
  // itself be commented out.
  const Case cases[] = {
      {"a line comment above the key", "gemini", "{\n  // mine\n  \"mcpServers\": {}\n}", false,
       "{\n  // mine\n  \"mcpServers\": {\n" + kEntry + "\n  }\n}", false, false},
      {"a comment after the last member stays with it", "gemini", "{\r\n  \"theme\": \"x\" // dark\r\n}\r\n", false,
       "{\r\n  \"theme\": \"x\", // dark\n  \"mcpServers\": {\n" + kEntry + "\n  }\r\n}\r\n", false, false},
      {"block comments and texts that look like comments", "gemini",
       R"({"a": "// no /* comment */", /* c */ "mcpServers": {"other": {"url": "http://x"} /* last */}})", false,
       R"({"a": "// no /* comment */", /* c */ "mcpServers": {"other": {"url": "http://x"}, "pellagon": )" + kCompact +
           R"( /* last */}})",
       false, false},
      {"a comment inside an empty servers object", "vscode", "{\n\t\"servers\": {\n\t\t// none yet\n\t}\n}", false,
       "{\n\t\"servers\": {\n\t\t// none yet\n" + vscodeEntry + "\n\t}\n}", false, false},
      {"a comment inside an empty file object", "gemini", "{ /* mine */ }", false,
       "{\"mcpServers\": {\"pellagon\":" + kCompact + "} /* mine */ }", false, false},
      {"a line comment ends an empty servers object", "gemini", "{\"mcpServers\": {\n  // none: {\"x\": 1}\n}}", false,
       "{\"mcpServers\": {\"pellagon\": " + kCompact + "\n  // none: {\"x\": 1}\n}}", false, false},
      {"a block comment over lines after the last member", "gemini",
       "{\n  \"a\": 1 /* one\n  two */\n}", false,
       "{\n  \"a\": 1, /* one\n  two */\n  \"mcpServers\": {\n" + kEntry + "\n  }\n}", false, false},
      {"a lone carriage return inside a line comment", "gemini", "{\n  \"a\": 1 // x\r\"b\": 2\n}", false,
       "{\n  \"a\": 1, // x\r\"b\": 2\n  \"mcpServers\": {\n" + kEntry + "\n  }\n}", false, false},
      {"the same entry with a comment inside", "gemini",
       "{\"mcpServers\": {\"pellagon\": {\"command\": \"npx\", // ours\n \"args\": [\"-y\", \"p\", \"mcp\"]}}}", false, "",
       true, true},
      {"replaced; the comments around it stay", "gemini",
       "{\n  // top\n  \"mcpServers\": {\n    // ours\n    \"pellagon\": {\"command\": \"old\"}, // old one\n"
       "    \"b\": 2\n  }\n}",
       true,
       "{\n  // top\n  \"mcpServers\": {\n    // ours\n" + kEntry + ", // old one\n    \"b\": 2\n  }\n}", true, false},
      {"trailing commas", "opencode",
       "{\n  \"$schema\": \"https://opencode.ai/config.json\", // schema\n  \"mcp\": {\n"
       "    \"mine\": {\"type\": \"remote\", \"url\": \"http://x\",},\n  },\n}",
       false,
       "{\n  \"$schema\": \"https://opencode.ai/config.json\", // schema\n  \"mcp\": {\n"
       "    \"mine\": {\"type\": \"remote\", \"url\": \"http://x\",},\n" + opencodeEntry + ",\n  },\n}",
       false, false},
      {"a trailing comma and a comment after the last member", "opencode",
       "{\n  \"mcp\": {\n    \"mine\": {\"type\": \"remote\", \"url\": \"http://x\"}, // theirs\n  }\n}", false,
       "{\n  \"mcp\": {\n    \"mine\": {\"type\": \"remote\", \"url\": \"http://x\"}, // theirs\n" + opencodeEntry +
           ",\n  }\n}",
       false, false},
  };
  // Same checks as the first table: an empty After means the text comes back unchanged.
  for (const Case& c : cases) {
    auto merged = mergeJSON(c.Before, c.Force, client(c.Client), kJSONServer);
    ASSERT_TRUE(merged.ok()) << c.Name << ": " << merged.error().message();
    EXPECT_EQ(merged->After, c.After.empty() ? c.Before : c.After) << c.Name;
    EXPECT_EQ(merged->Exists, c.Exists) << c.Name;
    EXPECT_EQ(merged->Same, c.Same) << c.Name;
  }

  // What those tools would not read either is still refused.
  const std::pair<const char*, std::string> refused[] = {
      {"vscode", "{ /* \"servers\": {} }"},
      {"opencode", "{\"mcp\": {}} // \n}"},
      {"opencode", "{,}"},  // a comma after no value is no trailing comma
      {"opencode", "{\"mcp\": {\"a\": [1,,]}}"},
  };
  // Each is refused even for clients that read comments or trailing commas. An unclosed block
  // comment, a brace left over after the object ends, a comma with no value before it and a
  // doubled comma all fail with the by-hand advice.
  for (const auto& [name, before] : refused) {
    auto merged = mergeJSON(before, false, client(name), kJSONServer);
    ASSERT_FALSE(merged.ok()) << name << " " << before;
    EXPECT_TRUE(merged.error().message().starts_with("not JSON (") &&
                merged.error().message().ends_with("): add the entry by hand (pelg mcp install --print)"))
        << merged.error().message();
  }
}

// A file that begins with a byte-order mark is read past it, as the tools read it, and keeps it
// in front; a file with the mark and comments is still refused for the comments alone.
TEST(MergeJSON, ReadsPastAByteOrderMarkAndKeepsIt) {
  // The mark kept as its own string, so each case can put it in front of a text once or twice.
  const std::string mark = "\xEF\xBB\xBF";
  struct Case {
    const char* Name;
    const char* Client;
    std::string Before;
    std::string After;  // "" means before unchanged
    bool Same;
  };
  // The mark alone reads as a blank text, so the result is the new-file layout with the mark still
  // in front. An equal entry behind the mark counts as the same, and nothing changes.
  const Case cases[] = {
      {"claude's .mcp.json", "claude", mark + "{\n  \"mcpServers\": {}\n}\n",
       mark + "{\n  \"mcpServers\": {\n" + kEntry + "\n  }\n}\n", false},
      {"opencode's file with a comment", "opencode", mark + "{\n  // mine\n  \"mcp\": {}\n}",
       mark + "{\n  // mine\n  \"mcp\": {\n    \"pellagon\": {\n      \"type\": \"local\",\n      \"command\": [\n"
              "        \"npx\",\n        \"-y\",\n        \"p\",\n        \"mcp\"\n      ],\n      \"enabled\": true\n"
              "    }\n  }\n}",
       false},
      {"the mark alone", "cursor", mark, mark + "{\n  \"mcpServers\": {\n" + kEntry + "\n  }\n}\n", false},
      {"the same entry behind the mark", "cursor", mark + "{\"mcpServers\": {\"pellagon\": " + kCompact + "}}", "", true},
  };
  for (const Case& c : cases) {
    auto merged = mergeJSON(c.Before, false, client(c.Client), kJSONServer);
    ASSERT_TRUE(merged.ok()) << c.Name << ": " << merged.error().message();
    EXPECT_EQ(merged->After, c.After.empty() ? c.Before : c.After) << c.Name;
    EXPECT_EQ(merged->Same, c.Same) << c.Name;
  }
  // A client that reads no comments still refuses them behind the mark. The search for "0xef"
  // checks that the message does not point at the mark's bytes.
  auto commented = mergeJSON(mark + "{\n  // mine\n  \"mcpServers\": {}\n}", false, client("claude"), kJSONServer);
  ASSERT_FALSE(commented.ok());
  EXPECT_EQ(commented.error().message().find("0xef"), std::string::npos) << commented.error().message();
  // One mark is read past, not two: a second one is no JSON that a tool reads.
  for (const char* name : {"cursor", "opencode"}) {
    // After one mark is skipped, a second one is read as text, so the merge fails for both
    // clients.
    auto twice = mergeJSON(mark + mark, false, client(name), kJSONServer);
    EXPECT_FALSE(twice.ok()) << name << ": " << twice->After;
  }
}

TEST(MergeJSON, RefusesWhatItCannotMergeSafely) {
  // Texts that fail to parse get a message made of this prefix, the position, and the by-hand
  // suffix below.
  const std::string notPlain = "not plain JSON (";
  const std::string byHand = "): add the entry by hand (pelg mcp install --print)";
  struct Case {
    std::string Before;
    std::string Error;  // a prefix of the message, or the whole of it
    bool Whole;
  };
  // Unclosed objects or comments get the prefixed message. A top level that is no object, or a
  // servers member that is an array, a string or null, gets a fixed message.
  const Case cases[] = {
      {"{\"mcpServers\": {", notPlain, false},
      {"{\"mcpServers\": {}} /* open", notPlain, false},
      {"[]", "the file is not a JSON object", true},
      {"\"text\"", "the file is not a JSON object", true},
      {R"({"mcpServers": []})", "mcpServers is not an object", true},
      {R"({"mcpServers": "x"})", "mcpServers is not an object", true},
      {R"({"mcpServers": null})", "mcpServers is not an object", true},
  };
  for (const Case& c : cases) {
    // Force is set, so a refusal comes from the text itself and not from a differing entry being
    // kept.
    auto merged = mergeJSON(c.Before, true, client("cursor"), kJSONServer);
    ASSERT_FALSE(merged.ok()) << c.Before;
    if (!c.Whole) {
      // Unparsable texts are checked against a second client as well; the fixed messages are
      // checked for the first client only.
      EXPECT_FALSE(mergeJSON(c.Before, true, client("claude"), kJSONServer).ok()) << c.Before;
    }
    const std::string& message = merged.error().message();
    if (c.Whole) {
      EXPECT_EQ(message, c.Error) << c.Before;
    } else {
      EXPECT_TRUE(message.starts_with(c.Error) && message.ends_with(byHand)) << message;
    }
  }
}

// Where only a byte-order mark, a comment or a trailing comma keeps the client's own reader from
// the file, that is named, with where it stands; Claude Code and Gemini CLI refuse the whole
// file for it, so the merge leaves it alone and doctor warns of it.
TEST(UnreadJSON, NamesWhatTheToolsReaderRefuses) {
  const std::string mark = "\xEF\xBB\xBF";
  const std::string comma = "{\n  \"mcpServers\": {\n    \"mine\": {\"command\": \"sh\"},\n  }\n}\n";
  const struct {
    const char* Client;
    std::string Text;
    std::string Why;  // "" when the reader reads it; else unreadJSON's text, or its start up to "("
  } cases[] = {
      {"claude", comma, "a trailing comma at line 3, column 30"},
      {"gemini", comma, "a trailing comma at line 3, column 30"},
      {"opencode", comma, ""},
      {"claude", "{\"mcpServers\": {}} // mine", "a comment at line 1, column 20"},
      {"claude", "{\r\n\"a\": [1,\r\n ], // x\r\n\"mcpServers\": {}}", "a trailing comma at line 2, column 8"},
      {"gemini", "{\"mcpServers\": {}} // mine", ""},
      {"gemini", mark + "{\"mcpServers\": {}}", "a byte-order mark at its start"},
      {"gemini", mark + "{\"mcpServers\": {},}", "a byte-order mark at its start"},
      {"claude", mark + "{\"mcpServers\": {}}", ""},
      {"cursor", mark + "{\"mcpServers\": {}}", ""},
      {"claude", "{\"a\": \"x,}\", \"b\": \"// no\"}", ""},
      {"claude", "{\"mcpServers\": {", "not JSON ("},
      {"opencode", "{\"mcp\": {}} /* open", "not JSON ("},
      {"claude", mark + mark + "{}", "not JSON ("},
      {"gemini", " \r\n", ""},
  };
  // Each text goes through both unreadJSON and mergeJSON, so the reason named and the merge's
  // refusal always agree.
  for (const auto& c : cases) {
    auto why = unreadJSON(c.Text, client(c.Client));
    auto merged = mergeJSON(c.Text, false, client(c.Client), kJSONServer);
    // An empty Why means the client's reader takes the text: no reason is given and the merge
    // succeeds.
    if (c.Why.empty()) {
      EXPECT_FALSE(why.has_value()) << c.Client << ": " << c.Text << ": " << *why;
      EXPECT_TRUE(merged.ok()) << c.Client << ": " << c.Text << ": " << merged.error().message();
      continue;
    }
    ASSERT_TRUE(why.has_value()) << c.Client << ": " << c.Text;
    ASSERT_FALSE(merged.ok()) << c.Client << ": " << c.Text;
    // A Why ending in "(" marks a text no reader takes. Only the start of the reason is checked,
    // and the merge's message must not speak of comments.
    if (c.Why.ends_with("(")) {
      EXPECT_TRUE(why->starts_with(c.Why)) << *why;
      EXPECT_EQ(merged.error().message().find("comments are not supported"), std::string::npos)
          << merged.error().message();
      continue;
    }
    // Otherwise the reason must match exactly, and the merge's message is that reason, then the
    // client's Title, then the fixed advice.
    EXPECT_EQ(*why, c.Why) << c.Client << ": " << c.Text;
    EXPECT_EQ(merged.error().message(), c.Why + ", which " + client(c.Client).Title +
                                            " does not read: remove it, or add the entry by hand (pelg mcp install --print)");
  }
}

// Reading an entry back sees what the merge sees: past the mark where the tool reads one, and past comments and
// trailing commas only for the tools whose reader takes them.
TEST(JSONEntry, ReadsTheTextAsTheMergeDoes) {
  const std::string mark = "\xEF\xBB\xBF";
  // Comments and trailing commas inside the servers object and at the end of the file, which only
  // this client's reader takes.
  const std::string opencode = "{\n  // mine\n  \"mcp\": {\"pellagon\": {\"command\": [\"a\"]},},\n}";
  // A block comment before the servers key: read by this client without a mark, and refused with
  // one.
  const std::string gemini = "{/* mine */ \"mcpServers\": {\"pellagon\": {\"command\": \"a\"}}}";
  const struct {
    const char* Client;
    std::string Text;
    bool Found;
  } cases[] = {
      {"opencode", mark + opencode, true},
      {"opencode", mark + mark + opencode, false},
      {"opencode", "{\"mcp\": {\"pellagon\": {}}} /* open", false},
      {"gemini", mark + gemini, false},  // Gemini CLI reads no file that begins with one
      {"gemini", gemini, true},
      {"gemini", "{\"mcpServers\": {\"pellagon\": {},}}", false},
      {"claude", mark + "{\"mcpServers\": {\"pellagon\": {\"command\": \"a\"}}}", true},
      {"claude", "{// mine\n\"mcpServers\": {\"pellagon\": {\"command\": \"a\"}}}", false},
      {"claude", "{\"mcpServers\": {\"other\": {}}}", false},
  };
  // Whether jsonEntry finds the entry must match Exists from mergeJSON on the same text. A text
  // the merge refuses counts as not found, so both read each text alike.
  for (const auto& c : cases) {
    const bool found = jsonEntry(c.Text, client(c.Client), "pellagon").has_value();
    EXPECT_EQ(found, c.Found) << c.Client << ": " << c.Text;
    auto merged = mergeJSON(c.Text, false, client(c.Client), kJSONServer);
    EXPECT_EQ(merged.ok() && merged->Exists, c.Found) << c.Client << ": " << c.Text;
  }
}

}  // namespace
}  // namespace pelg::clients
