/*
 * Exercises the proposals store. Filing a proposal writes a JSON record and a copy of its files
 * into a directory named by the id. Accept later copies those files into the project, while reject
 * only records a decision and a reason. The StoreTest fixture points a Store at a fresh project
 * tree under a temporary directory, with a fixed clock injected through Now and a umask of 022, so
 * recorded times and file modes can be compared exactly. The free functions (validID, hash,
 * within, the record reader and writer, the time parser) are checked directly, and the fixture
 * drives create, createNew, save, list, Get, content, accept and reject, then inspects the files
 * on disk to see what each call wrote, refused or left alone. Path rules are checked both when
 * filing and again at accept, because a record may be edited by hand between the two.
 */
#include "proposals/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "values/json_writer.h"
#include "platform/files.h"
#include "platform/quote.h"
#include "temp_dir.h"
#include "thread_waits.h"

namespace pelg::proposals {
namespace {

namespace fs = std::filesystem;

// 2026-01-31T09:05:00Z
constexpr int64_t kFiled = 1769850300;

// Each test gets its own temporary base with the project one level below it, so links to
// base_/outside or base_/elsewhere point outside the project but stay inside the tree that tmp_
// owns.
class StoreTest : public ::testing::Test {
 protected:
  // Only the rules directory is created; the store directory .pelg/proposals is left for the store
  // to make. Now captures this and reads clock_ at each call, so a later change such as
  // clock_.Unix += 60 moves the store's clock for the rest of the test.
  void SetUp() override {
    root_ = base_ + "/project";
    fs::create_directories(root_ + "/rules");
    store_.Root = root_;
    store_.Dir = root_ + "/.pelg/proposals";
    store_.RulesDir = root_ + "/rules";
    store_.Now = [this] { return clock_; };
    // The 250000000 nanoseconds never reach a record: the filing time is written as whole seconds
    // in UTC, as CreateWritesRecordAndFiles shows.
    clock_ = Time{kFiled, 250000000, 0};
    // umask returns the previous mask, which TearDown restores. Under 022 the 0644 modes the tests
    // expect follow from the mode the store asks for, whatever mask the test process started with.
    oldMask_ = ::umask(022);
  }
  void TearDown() override { ::umask(oldMask_); }

  // tmp_ is rooted at base_, hence the project/ prefix that puts rel under root_.
  void put(const std::string& rel, const std::string& content) { tmp_.write("project/" + rel, content); }
  // Yields "<missing>" instead of failing, so one EXPECT_EQ can assert that a file was never
  // written; an unreadable file looks the same.
  std::string get(const std::string& path) const {
    auto r = files::readFile(path, files::kDefaultReadLimit);
    return r ? *r : std::string("<missing>");
  }
  std::string project(const std::string& rel) const { return get(root_ + "/" + rel); }
  // Only the permission bits are kept. A failed stat yields 0, which no expected mode equals.
  unsigned perm(const std::string& path) const {
    struct ::stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777u) : 0u;
  }

  // checked becomes the per-file check results stored with the filing. In the File entries used
  // here, the third member lists problems and the fourth lists notes, and a non-empty third member
  // makes the filing invalid.
  Proposal proposal(const std::string& id, std::vector<File> checked = {}) const {
    Proposal p;
    p.ID = id;
    p.Title = "Order rules";
    p.Origin = "derive";
    p.Files = std::move(checked);
    return p;
  }
  // Files one proposal that must succeed.
  Proposal file(const std::string& id, const FileContents& contents, std::vector<File> checked = {}) {
    // create fills p in place (status, created time, cleaned paths, before hashes), so the
    // returned copy is what the store recorded.
    Proposal p = proposal(id, std::move(checked));
    Status s = store_.create(p, contents);
    EXPECT_TRUE(s.ok()) << s.error().message();
    return p;
  }
  // Raw bytes of proposal.json, so tests can compare layout and escaping exactly rather than
  // parsed values.
  std::string record(const std::string& id) const { return get(store_.Dir + "/" + id + "/proposal.json"); }

  // Declared before base_ because base_ calls tmp_.path() in its initializer, and members are
  // initialized in declaration order.
  test_support::TempDir tmp_{"pelg-proposals"};
  std::string base_ = tmp_.path(), root_;
  // A plain value whose fields the tests set directly. It is also copied, so a copy can carry a
  // different clock (ConcurrentDecisionsSeeEachOther).
  Store store_;
  Time clock_;
  // A default, so TearDown never restores an uninitialized value.
  mode_t oldMask_ = 022;
};

// An id becomes a directory name inside the store. validID allows 1 to 80 characters of lower-case
// letters, digits, '.', '_' and '-', and refuses a leading '.', '-' or '_', a '..' anywhere, upper
// case, separators and spaces. 80 'a's pass and 81 fail.
TEST(ValidIDTest, AcceptsOnlyShortLowerCaseIds) {
  struct Case {
    std::string ID;
    bool Valid;
  };
  for (const Case& c : std::vector<Case>{{"derive-order", true},
                                         {"a", true},
                                         {"0.1_x-y", true},
                                         {std::string(80, 'a'), true},
                                         {"", false},
                                         {std::string(81, 'a'), false},
                                         {"Upper", false},
                                         {"a..b", false},
                                         {".a", false},
                                         {"-a", false},
                                         {"_a", false},
                                         {"a/b", false},
                                         {"a b", false}}) {
    EXPECT_EQ(validID(c.ID), c.Valid) << c.ID;
  }
}

// hash fills the before field of each filed file. The expectation pins its form as 64 lower-case
// hex characters of SHA-256.
TEST(HashTest, IsLowerCaseHexSHA256) {
  EXPECT_EQ(hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// within joins a relative path onto the root after lexical cleaning. It refuses absolute paths, a
// leading backslash and the empty path with one message, and a path whose cleaned form climbs
// above the root with another. Each message quotes the path as given, with escapes such as the
// doubled backslash.
TEST_F(StoreTest, WithinRefusesPathsThatLeaveTheRoot) {
  struct Case {
    std::string Path;
    std::string Error;
  };
  for (const Case& c : std::vector<Case>{
           {"../x", "\"../x\" leaves the project"},
           {"a/../../x", "\"a/../../x\" leaves the project"},
           {"..", "\"..\" leaves the project"},
           {"/etc/x", "\"/etc/x\": a proposed path must be relative to the project"},
           {"\\x", "\"\\\\x\": a proposed path must be relative to the project"},
           {"", "\"\": a proposed path must be relative to the project"},
       }) {
    auto r = within(root_, c.Path);
    ASSERT_FALSE(r.ok()) << c.Path;
    EXPECT_EQ(r.error().message(), c.Error);
  }
  // A path that climbs and comes back stays inside and is returned cleaned, and the directories it
  // names need not exist yet.
  auto inside = within(root_, "a/../b");
  ASSERT_TRUE(inside.ok());
  EXPECT_EQ(*inside, root_ + "/b");
  auto notYet = within(root_, "new/deeper/x.ruleset.yaml");
  ASSERT_TRUE(notYet.ok());
  EXPECT_EQ(*notYet, root_ + "/new/deeper/x.ruleset.yaml");
}

// A NUL would cut the path short at the system call (rules/Makefile\0.ruleset.yaml
// writes rules/Makefile); other control characters forge what a reviewer reads.
TEST_F(StoreTest, PathsWithControlCharactersAreRefused) {
  using namespace std::string_literals;
  // Covers NUL, newline, escape, DEL, a C1 control character, carriage return and tab. Each must
  // be refused by within and, with the identical message, by Allowed, so no later check in Allowed
  // reports first.
  for (const std::string& path : {"rules/Makefile\0.ruleset.yaml"s, "rules/a\n.ruleset.yaml"s, "rules/\x1b[2Ka.ruleset.yaml"s,
                                  "rules/a\x7f.ruleset.yaml"s, "rules/a\u009b.ruleset.yaml"s, "rules/a\r.ruleset.yaml"s,
                                  "rules/a\tb.ruleset.yaml"s}) {
    auto checked = within(root_, path);
    ASSERT_FALSE(checked.ok()) << path;
    EXPECT_EQ(checked.error().message(), quote(path) + ": a path may not hold control characters");
    auto allowed = store_.Allowed(path);
    ASSERT_FALSE(allowed.ok()) << path;
    EXPECT_EQ(allowed.error().message(), checked.error().message());
  }
  // Non-ASCII letters are not control characters: é encoded as UTF-8 passes.
  EXPECT_TRUE(within(root_, "rules/caf\u00e9.ruleset.yaml").ok());

  Proposal p = proposal("nul");
  // The s suffix builds a std::string that keeps the embedded NUL; a plain literal would end at it
  // and name rules/Makefile. The refused filing leaves no directory for its id.
  Status s = store_.create(p, {{"rules/Makefile\0.ruleset.yaml"s, "all:\n\trm -rf /\n"}});
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(fs::exists(store_.Dir + "/nul"));

  // A record edited by hand must not smuggle the path past accept either.
  file("edited", {{"rules/a.ruleset.yaml", "a"}});
  fs::create_directories(store_.Dir + "/edited/files/rules");
  std::ofstream(store_.Dir + "/edited/files/rules/Makefile", std::ios::binary) << "evil";
  std::string text = record("edited");
  // 20 is the length of rules/a.ruleset.yaml, so only that path is replaced. The JSON escape
  // decodes to a real NUL when the record is read.
  text.replace(text.find("rules/a.ruleset.yaml"), 20, "rules/Makefile\\u0000.ruleset.yaml");
  std::ofstream(store_.Dir + "/edited/proposal.json", std::ios::binary) << text;
  auto accepted = store_.accept("edited", true);
  ASSERT_FALSE(accepted.ok());
  EXPECT_EQ(accepted.error().message(), quote("rules/Makefile\0.ruleset.yaml"s) + ": a path may not hold control characters");
  EXPECT_EQ(project("rules/Makefile"), "<missing>");
}

// within resolves links in the part of the path that already exists. rules/out points beside the
// project, so a file under it is refused even though the text stays inside. On success the result
// is the lexical join, not the link's target.
TEST_F(StoreTest, WithinFollowsLinksOfTheExistingPart) {
  fs::create_directories(base_ + "/outside");
  fs::create_directory_symlink(base_ + "/outside", root_ + "/rules/out");
  auto r = within(root_, "rules/out/x.ruleset.yaml");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "\"rules/out/x.ruleset.yaml\" resolves outside the project");
  // A link that stays inside is fine, and the result is the lexical join.
  fs::create_directory_symlink(root_ + "/rules", root_ + "/alias");
  auto ok = within(root_, "alias/x.ruleset.yaml");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, root_ + "/alias/x.ruleset.yaml");
}

// A project reached through a link is its resolved directory: a link inside it
// to that directory's own real path stays inside.
TEST_F(StoreTest, WithinResolvesARootReachedThroughALink) {
  // via links to the project, and real-rules links to the canonical rules directory. The root is
  // resolved before comparing, so that link stays inside, while out, pointing beside the project,
  // is still refused through the same linked root.
  fs::create_directory_symlink(root_, base_ + "/via");
  fs::create_directory_symlink(fs::canonical(root_ + "/rules"), root_ + "/real-rules");
  auto ok = within(base_ + "/via", "real-rules/x.ruleset.yaml");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(*ok, base_ + "/via/real-rules/x.ruleset.yaml");
  fs::create_directories(base_ + "/outside");
  fs::create_directory_symlink(base_ + "/outside", root_ + "/out");
  EXPECT_FALSE(within(base_ + "/via", "out/x.ruleset.yaml").ok());
}

// The suffix is matched without regard to case and must end the name. A hidden component is
// refused even with a good suffix, and .pelg/... gets the hidden message rather than the
// rules-directory one. A path leaving the project, or resolving outside through rules/linked, gets
// within's message. The rules-directory check uses the cleaned path, so rules/../src is caught.
TEST_F(StoreTest, AllowedChecksInOrder) {
  fs::create_directories(base_ + "/elsewhere");
  fs::create_directory_symlink(base_ + "/elsewhere", root_ + "/rules/linked");
  struct Case {
    std::string Path;
    std::string Error;  // empty: allowed
  };
  const std::string notProposable =
      ": a proposal may contain only *.ruleset.yaml, *.ruleset.yml, *.ruleset.json and *.schema.json files";
  for (const Case& c : std::vector<Case>{
           {"rules/x.ruleset.yaml", ""},
           {"rules/X.RULESET.YAML", ""},
           {"rules/sub/x.Ruleset.Yml", ""},
           {"rules/x.ruleset.json", ""},
           {"rules/order.schema.json", ""},
           {"rules/.hidden/x.ruleset.yaml", "\"rules/.hidden/x.ruleset.yaml\": a proposal may not write hidden files or directories"},
           {".pelg/x.ruleset.yaml", "\".pelg/x.ruleset.yaml\": a proposal may not write hidden files or directories"},
           {"rules/x.yaml", "\"rules/x.yaml\"" + notProposable},
           {"rules/x.ruleset.yaml.bak", "\"rules/x.ruleset.yaml.bak\"" + notProposable},
           {"src/x.ruleset.yaml",
            "\"src/x.ruleset.yaml\": a proposal may only write under the rules directory (" + root_ + "/rules)"},
           {"rules/../src/x.ruleset.yaml",
            "\"rules/../src/x.ruleset.yaml\": a proposal may only write under the rules directory (" + root_ +
                "/rules)"},
           {"../x.ruleset.yaml", "\"../x.ruleset.yaml\" leaves the project"},
           {"rules/linked/x.ruleset.yaml", "\"rules/linked/x.ruleset.yaml\" resolves outside the project"},
       }) {
    auto r = store_.Allowed(c.Path);
    if (c.Error.empty()) {
      ASSERT_TRUE(r.ok()) << c.Path << ": " << r.error().message();
      // On success Allowed yields the root joined with the cleaned path, with the case of the name
      // kept, e.g. root_/rules/sub/x.Ruleset.Yml.
      EXPECT_EQ(*r, root_ + "/" + files::clean(c.Path));
    } else {
      ASSERT_FALSE(r.ok()) << c.Path;
      EXPECT_EQ(r.error().message(), c.Error);
    }
  }
}

// Allowed refuses paths inside Dir even when they pass the rules-directory and suffix checks, so a
// filing cannot write into the store's own records.
TEST_F(StoreTest, AllowedRefusesTheProposalsDirectoryUnderTheRules) {
  store_.Dir = root_ + "/rules/proposals";
  auto r = store_.Allowed("rules/proposals/x/files/rules/a.ruleset.yaml");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "\"rules/proposals/x/files/rules/a.ruleset.yaml\" is inside the proposals directory");
  // An empty RulesDir means Root/rules.
  store_.RulesDir.clear();
  EXPECT_TRUE(store_.Allowed("rules/a.ruleset.yaml").ok());
}

// create cleans each path (rules/./ becomes rules/). It sets Before to the hash of the project
// file's current content, or leaves it empty when the file does not exist yet. It keeps the notes
// from the checked entries and sets Status and Created itself.
TEST_F(StoreTest, CreateWritesRecordAndFiles) {
  put("rules/order.ruleset.yaml", "old\n");
  Proposal p = proposal("derive-order", {{"rules/./order.ruleset.yaml", "", {}, {"no golden tests"}}});
  p.Rationale = "a <b> & c";
  p.SourceRefs = {"openapi.yaml#/components/schemas/Order"};
  p.Status = "accepted";  // ignored: the store decides
  // One file replaces an existing project file and one is new, so both forms of Before appear in
  // the record.
  ASSERT_TRUE(store_.create(p, {{"rules/./order.ruleset.yaml", "new\n"}, {"rules/order.schema.json", "{}"}}).ok());

  EXPECT_EQ(p.Status, "pending");
  ASSERT_TRUE(p.Created.has_value());
  EXPECT_EQ(formatTime(*p.Created), "2026-01-31T09:05:00Z");
  ASSERT_EQ(p.Files.size(), 2u);
  EXPECT_EQ(p.Files[0].Path, "rules/order.ruleset.yaml");
  EXPECT_EQ(p.Files[0].Before, hash("old\n"));
  EXPECT_EQ(p.Files[0].Notes, std::vector<std::string>{"no golden tests"});
  EXPECT_EQ(p.Files[1].Path, "rules/order.schema.json");
  EXPECT_EQ(p.Files[1].Before, "");

  EXPECT_EQ(record("derive-order"),
            "{\n"
            "  \"id\": \"derive-order\",\n"
            "  \"title\": \"Order rules\",\n"
            "  \"status\": \"pending\",\n"
            "  \"origin\": \"derive\",\n"
            "  \"rationale\": \"a \\u003cb\\u003e \\u0026 c\",\n"
            "  \"sourceRefs\": [\n"
            "    \"openapi.yaml#/components/schemas/Order\"\n"
            "  ],\n"
            "  \"created\": \"2026-01-31T09:05:00Z\",\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"path\": \"rules/order.ruleset.yaml\",\n"
            "      \"before\": \"" + hash("old\n") + "\",\n"
            "      \"notes\": [\n"
            "        \"no golden tests\"\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"path\": \"rules/order.schema.json\",\n"
            "      \"before\": \"\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
  // Both the record and each stored file copy get 0644 under the fixture's umask.
  EXPECT_EQ(perm(store_.Dir + "/derive-order/proposal.json"), 0644u);
  EXPECT_EQ(get(store_.Dir + "/derive-order/files/rules/order.ruleset.yaml"), "new\n");
  EXPECT_EQ(perm(store_.Dir + "/derive-order/files/rules/order.ruleset.yaml"), 0644u);
  EXPECT_EQ(project("rules/order.ruleset.yaml"), "old\n");  // the project is untouched until accept

  // Reading the record back and writing it again reproduces it byte for byte, so the reader and
  // recordText agree on every member kept.
  auto back = store_.Get("derive-order");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(recordText(*back), record("derive-order"));
}

// recordJSON escapes <, >, &, the quote, the backslash, the usual controls, other bytes below
// 0x20, and U+2028 and U+2029. DEL and valid UTF-8 such as é pass through unchanged, and the
// invalid byte 0xff becomes U+FFFD.
TEST_F(StoreTest, RecordsUseTheStandardEscaping) {
  std::string out = recordJSON(Value::string("<>&\"\\\n\t\r\x01\x7f \xe2\x80\xa8\xe2\x80\xa9 \xff \xc3\xa9"), "");
  EXPECT_EQ(out, "\"\\u003c\\u003e\\u0026\\\"\\\\\\n\\t\\r\\u0001\x7f \\u2028\\u2029 \\ufffd \xc3\xa9\"");
}

// The reader ignores unknown members such as extra and takes a null title as empty. It keeps the
// offset and fraction of created, so formatTime returns the same text. Unix holds the UTC instant,
// equal to kFiled because 10:05 at +01:00 is 09:05 UTC, and minuteText shows the local time to the
// minute. A file without before gets an empty one.
TEST_F(StoreTest, ReadingRecords) {
  auto ok = parseRecord(R"({"id":"x","extra":{"a":1},"title":null,"created":"2026-01-31T10:05:00.5+01:00",
                            "decided":"2026-02-01T00:00:00Z","files":[{"path":"rules/a.ruleset.yaml"}]})");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->Title, "");
  ASSERT_TRUE(ok->Created.has_value());
  EXPECT_EQ(ok->Created->Unix, kFiled);
  EXPECT_EQ(formatTime(*ok->Created), "2026-01-31T10:05:00.5+01:00");
  EXPECT_EQ(minuteText(*ok->Created), "2026-01-31 10:05");
  ASSERT_EQ(ok->Files.size(), 1u);
  EXPECT_EQ(ok->Files[0].Before, "");

  // Refused: a top level that is not an object, members of the wrong type, a time that is not a
  // date-time, a day the month does not have, and truncated JSON.
  for (const char* bad : {R"([])", R"({"title":1})", R"({"files":{}})", R"({"created":"yesterday"})",
                          R"({"created":"2026-02-30T00:00:00Z"})", R"({"sourceRefs":[1]})", "{"}) {
    EXPECT_FALSE(parseRecord(bad).ok()) << bad;
  }
}

// An id that validID refuses is reported without the store directory. A valid id with no directory
// names the store and is marked not found. A record that exists but fails to parse is a different
// error, not marked not found, so callers can tell absence from damage.
TEST_F(StoreTest, GetNamesItsFailures) {
  auto invalid = store_.Get("Bad");
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().message(), "no proposal \"Bad\"");
  auto missing = store_.Get("nothing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "no proposal \"nothing\" in " + store_.Dir);
  EXPECT_TRUE(isNotFound(missing.error()));

  fs::create_directories(store_.Dir + "/broken");
  std::ofstream(store_.Dir + "/broken/proposal.json") << "{\"title\": 1}";
  auto broken = store_.Get("broken");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "proposal broken: member \"title\" is not text");
  EXPECT_FALSE(isNotFound(broken.error()));
}

// The directory name, not the record's id member, decides where reject writes and what ID it
// returns, so an edited id with ../ creates nothing outside the store.
TEST_F(StoreTest, TheDirectoryNamesTheProposal) {
  // A record edited to name another id must not redirect later writes.
  file("real", {{"rules/a.ruleset.yaml", "a"}});
  std::string text = record("real");
  // 6 is the length of "real" with its quotes. The first match is the id member, which the record
  // writes first.
  text.replace(text.find("\"real\""), 6, "\"../../../escape\"");
  std::ofstream(store_.Dir + "/real/proposal.json", std::ios::trunc) << text;

  auto rejected = store_.reject("real", "no");
  ASSERT_TRUE(rejected.ok()) << rejected.error().message();
  EXPECT_EQ(rejected->ID, "real");
  EXPECT_NE(record("real").find("\"status\": \"rejected\""), std::string::npos);
  EXPECT_FALSE(fs::exists(base_ + "/escape"));
  EXPECT_FALSE(fs::exists(root_ + "/escape"));
}

// create replaces a pending proposal of the same id, while createNew refuses any existing one.
// Replacing drops the old files whole, so b, filed only the first time, is gone from the store and
// from content.
TEST_F(StoreTest, RefilingUnderTheSameID) {
  file("derive-x", {{"rules/a.ruleset.yaml", "a"}, {"rules/b.ruleset.yaml", "b"}});

  Proposal again = proposal("derive-x");
  Status refused = store_.createNew(again, {{"rules/a.ruleset.yaml", "a2"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "proposal derive-x exists; propose under a new id (a reviewed proposal is never replaced)");

  // One minute later, so the replaced record's created time shows the new filing and not the
  // first.
  clock_.Unix += 60;
  Proposal replaced = file("derive-x", {{"rules/a.ruleset.yaml", "a2"}});
  EXPECT_EQ(formatTime(*replaced.Created), "2026-01-31T09:06:00Z");
  EXPECT_EQ(get(store_.Dir + "/derive-x/files/rules/a.ruleset.yaml"), "a2");
  EXPECT_FALSE(fs::exists(store_.Dir + "/derive-x/files/rules/b.ruleset.yaml"));
  auto content = store_.content("derive-x", "rules/b.ruleset.yaml");
  EXPECT_FALSE(content.ok());

  // Decided proposals are never replaced.
  ASSERT_TRUE(store_.reject("derive-x", "").ok());
  Proposal late = proposal("derive-x");
  Status final = store_.create(late, {{"rules/a.ruleset.yaml", "a3"}});
  ASSERT_FALSE(final.ok());
  EXPECT_EQ(final.error().message(), "proposal derive-x was already rejected; propose under a new id");
}

// Each refusal comes before anything is written. A bad id, an empty file list, or a list where
// only one of two files lies outside the rules directory leaves no directory for the id.
TEST_F(StoreTest, CreateRefusesBadInputBeforeWriting) {
  Proposal p = proposal("Bad Id");
  Status s = store_.create(p, {{"rules/a.ruleset.yaml", "a"}});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            "proposal id \"Bad Id\": use lower-case letters, digits, '.', '_' and '-' (at most 80)");

  p = proposal("empty");
  s = store_.create(p, {});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "a proposal needs at least one file");

  p = proposal("outside");
  s = store_.create(p, {{"rules/a.ruleset.yaml", "a"}, {"src/b.ruleset.yaml", "b"}});
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(fs::exists(store_.Dir + "/outside"));
}

// Neither create nor createNew touches a directory whose record is unparsable or unreadable,
// whatever status its text claims. Both ways of filing are tried against each such directory.
TEST_F(StoreTest, AnUnreadableProposalIsNeverRemoved) {
  // A damaged record, and one that cannot be read at all (a directory in its place).
  fs::create_directories(store_.Dir + "/damaged/files/rules");
  std::ofstream(store_.Dir + "/damaged/proposal.json") << "{\"status\": \"accepted\", \"id\": ";
  std::ofstream(store_.Dir + "/damaged/files/rules/a.ruleset.yaml") << "reviewed";
  // A directory named proposal.json makes reading the record fail while the record path still
  // exists.
  fs::create_directories(store_.Dir + "/unreadable/proposal.json");

  for (const std::string id : {"damaged", "unreadable"}) {
    for (bool replace : {true, false}) {
      Proposal p = proposal(id);
      Status s = replace ? store_.create(p, {{"rules/a.ruleset.yaml", "new"}})
                         : store_.createNew(p, {{"rules/a.ruleset.yaml", "new"}});
      EXPECT_FALSE(s.ok()) << id;
      EXPECT_TRUE(fs::exists(store_.Dir + "/" + id + "/proposal.json")) << id;
    }
  }
  EXPECT_EQ(get(store_.Dir + "/damaged/files/rules/a.ruleset.yaml"), "reviewed");
  EXPECT_EQ(get(store_.Dir + "/damaged/proposal.json"), "{\"status\": \"accepted\", \"id\": ");

  // A directory without a record is no proposal (a filing that stopped part-way,
  // or someone's folder of that name): it is kept as it is.
  fs::create_directories(store_.Dir + "/partial/files/rules");
  std::ofstream(store_.Dir + "/partial/files/rules/old.ruleset.yaml") << "x";
  Proposal partial = proposal("partial");
  EXPECT_FALSE(store_.create(partial, {{"rules/a.ruleset.yaml", "a"}}).ok());
  EXPECT_EQ(get(store_.Dir + "/partial/files/rules/old.ruleset.yaml"), "x");
  EXPECT_FALSE(fs::exists(store_.Dir + "/partial/proposal.json"));
}

// list skips, without reporting, entries that hold no record, such as stray. It reports each
// record it cannot read through the callback, with the entry name and the error, and returns only
// the proposals it could read.
TEST_F(StoreTest, ListTellsOfRecordsItCannotRead) {
  file("good", {{"rules/a.ruleset.yaml", "a"}});
  fs::create_directories(store_.Dir + "/broken");
  std::ofstream(store_.Dir + "/broken/proposal.json") << "{\"created\": \"yesterday\"}";
  fs::create_directories(store_.Dir + "/stray/files");
  std::vector<std::string> told;
  auto listed = store_.list("", [&](const std::string& name, const Error& error) {
    told.push_back(name + ": " + error.message());
  });
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().ID, "good");
  EXPECT_EQ(told, (std::vector<std::string>{
                      "broken: proposal broken: member \"created\": parsing time \"yesterday\": not an RFC 3339 date-time"}));
}

// A store edited by hand: a record is read in its place and within its size, so
// that listing the store neither follows a link out nor reads a giant.
TEST_F(StoreTest, RecordsAreReadInTheirPlaceAndWithinTheirSize) {
  // Three proposals are filed normally, then two are damaged on disk. linked's record becomes a
  // symbolic link to a copy of good's record outside the store, and huge's record is grown one
  // byte past kMaxRecordBytes.
  file("good", {{"rules/a.ruleset.yaml", "a"}});
  const std::string outside = base_ + "/elsewhere.json";
  std::ofstream(outside) << record("good");
  file("linked", {{"rules/b.ruleset.yaml", "b"}});
  fs::remove(store_.Dir + "/linked/proposal.json");
  fs::create_symlink(outside, store_.Dir + "/linked/proposal.json");
  file("huge", {{"rules/c.ruleset.yaml", "c"}});
  fs::resize_file(store_.Dir + "/huge/proposal.json", kMaxRecordBytes + 1);

  const std::string linkRefusal = quote(store_.Dir + "/linked/proposal.json") +
                                  " is a symbolic link, not a file of the proposals store; pelg reads nothing through it";
  const std::string sizeRefusal = "read " + store_.Dir + "/huge/proposal.json: larger than " +
                                  std::to_string(kMaxRecordBytes) + " bytes (the most a proposal's record may hold)";
  // Get refuses the link before reading it and the oversize record before parsing it, each with
  // its own message.
  auto linked = store_.Get("linked");
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().message(), linkRefusal);
  auto huge = store_.Get("huge");
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().message(), sizeRefusal);

  std::vector<std::string> told;
  auto listed = store_.list("", [&](const std::string& name, const Error& error) {
    told.push_back(name + ": " + error.message());
  });
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().ID, "good");
  // Both are reported, here in the order huge then linked, and neither appears among the listed
  // proposals.
  EXPECT_EQ(told, (std::vector<std::string>{"huge: " + sizeRefusal, "linked: " + linkRefusal}));
  // Neither is decided nor refiled: what they hold may be someone's.
  EXPECT_FALSE(store_.accept("linked", true).ok());
  Proposal refiled = proposal("linked");
  EXPECT_FALSE(store_.create(refiled, {{"rules/b.ruleset.yaml", "b2"}}).ok());
  // The outside file that linked points to is unchanged after the refused accept and the refused
  // refiling.
  EXPECT_EQ(get(outside), record("good"));

  // Nor are a proposal's files read through a link in place of their folder.
  file("moved", {{"rules/e.ruleset.yaml", "e"}});
  tmp_.write("stolen/rules/e.ruleset.yaml", "someone else's");
  fs::remove_all(store_.Dir + "/moved/files");
  // The files folder is swapped for a link to a tree holding a file of the same relative name.
  // content and accept must refuse the link rather than read the file through it.
  fs::create_symlink(base_ + "/stolen", store_.Dir + "/moved/files");
  auto stolen = store_.content("moved", "rules/e.ruleset.yaml");
  ASSERT_FALSE(stolen.ok());
  EXPECT_EQ(stolen.error().message(), quote(store_.Dir + "/moved/files") +
                                          " is a symbolic link, not a file of the proposals store; pelg reads nothing "
                                          "through it");
  EXPECT_FALSE(store_.accept("moved", true).ok());
  EXPECT_EQ(project("rules/e.ruleset.yaml"), "<missing>");

  // A stored file is read within the store's bound.
  file("big", {{"rules/d.ruleset.yaml", "dd"}});
  // MaxBytes also bounds each stored file that is read. Five bytes against a bound of 4 fails, and
  // the message names the environment variable the bound comes from.
  store_.MaxBytes = 4;
  std::ofstream(store_.Dir + "/big/files/rules/d.ruleset.yaml", std::ios::trunc) << "12345";
  auto content = store_.content("big", "rules/d.ruleset.yaml");
  ASSERT_FALSE(content.ok());
  EXPECT_EQ(content.error().message(), "read " + store_.Dir +
                                           "/big/files/rules/d.ruleset.yaml: larger than 4 bytes (the limit set by "
                                           "PELG_PROPOSALS_MAX_BYTES)");
}

// The pending proposals of a store are bounded in number and bytes; past a
// bound nothing of the refused filing is stored, and a decision makes room.
TEST_F(StoreTest, PendingProposalsAreBounded) {
  // With a bound of 2, a and b fill the store (b is invalid but still counts), and c is refused
  // with nothing written. Refiling a replaces it and adds nothing, so it is allowed, and rejecting
  // a makes room for c.
  store_.MaxPending = 2;
  file("a", {{"rules/a.ruleset.yaml", "a"}});
  file("b", {{"rules/b.ruleset.yaml", "b"}}, {{"rules/b.ruleset.yaml", "", {"SCHEMA: wrong"}, {}}});  // invalid counts
  Proposal third = proposal("c");
  Status refused = store_.create(third, {{"rules/c.ruleset.yaml", "c"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "the proposals store holds 2 pending proposals, its bound (PELG_PROPOSALS_MAX_PENDING, 2); accept or "
            "reject pending proposals ('pelg proposals list') before proposing more");
  EXPECT_FALSE(fs::exists(store_.Dir + "/c"));
  file("a", {{"rules/a.ruleset.yaml", "a2"}});  // refiling replaces: no more pending than before
  ASSERT_TRUE(store_.reject("a", "").ok());
  file("c", {{"rules/c.ruleset.yaml", "c"}});

  // Bytes: the records and files of what is pending, the new filing's included.
  store_.MaxPending = kDefaultMaxPending;
  auto recordSize = [&](const std::string& id) { return static_cast<int64_t>(record(id).size()); };
  // The bytes held once a is rejected: b's and c's records plus one byte each for their
  // single-character files. With the bound at exactly that total, d's 1000-byte file and its
  // record cannot fit.
  const int64_t held = recordSize("b") + 1 + recordSize("c") + 1;
  Proposal probe = proposal("d");
  store_.MaxBytes = held;
  Status full = store_.create(probe, {{"rules/d.ruleset.yaml", std::string(1000, 'd')}});
  ASSERT_FALSE(full.ok());
  EXPECT_TRUE(full.error().message().starts_with("proposal d would bring the pending proposals to "))
      << full.error().message();
  EXPECT_NE(full.error().message().find(" bytes, past the store's bound (PELG_PROPOSALS_MAX_BYTES, " +
                                        std::to_string(held) + " bytes); accept or reject"),
            std::string::npos)
      << full.error().message();
  EXPECT_FALSE(fs::exists(store_.Dir + "/d"));
  store_.MaxBytes = held + 1000 + 1000;  // the record of d is well under 1000 bytes
  file("d", {{"rules/d.ruleset.yaml", std::string(1000, 'd')}});
}

// save puts a new file in place of the record rather than rewriting it. The hard link keeps the
// old bytes, the mode is 0644, and nothing but files and proposal.json is left in the directory.
// When the record path is a non-empty directory, save fails and the directory stays.
TEST_F(StoreTest, SaveReplacesTheRecordAtomically) {
  Proposal p = file("x", {{"rules/a.ruleset.yaml", "a"}});
  std::string path = store_.Dir + "/x/proposal.json";
  std::string before = get(path);
  // A hard link to the old record shows whether it was rewritten in place or replaced.
  fs::create_hard_link(path, base_ + "/old-record");

  p.Title = "changed";
  ASSERT_TRUE(store_.save(p).ok());
  EXPECT_NE(get(path).find("\"title\": \"changed\""), std::string::npos);
  EXPECT_EQ(get(base_ + "/old-record"), before);
  EXPECT_EQ(perm(path), 0644u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(store_.Dir + "/x")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"files", "proposal.json"}));

  // A record that cannot be replaced stays as it was.
  fs::remove(path);
  fs::create_directories(path + "/blocked");
  EXPECT_FALSE(store_.save(p).ok());
  EXPECT_TRUE(fs::is_directory(path + "/blocked"));
}

// list orders newest created first, and for equal times a-same comes before b-same here; status
// does not affect the order. An empty filter lists every status, and a named status keeps only
// matches. Entries without a readable record, and loose files, are left out.
TEST_F(StoreTest, ListOrder) {
  auto none = store_.list("");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  file("b-same", {{"rules/b.ruleset.yaml", "b"}});
  file("a-same", {{"rules/a.ruleset.yaml", "a"}});
  clock_.Unix += 1;
  file("z-later", {{"rules/z.ruleset.yaml", "z"}});
  ASSERT_TRUE(store_.reject("b-same", "").ok());
  // Stray entries are skipped.
  fs::create_directories(store_.Dir + "/stray");
  fs::create_directories(store_.Dir + "/broken");
  std::ofstream(store_.Dir + "/broken/proposal.json") << "not json";
  std::ofstream(store_.Dir + "/loose-file") << "x";

  auto all = store_.list("");
  ASSERT_TRUE(all.ok());
  std::vector<std::string> ids;
  for (const Proposal& p : *all) ids.push_back(p.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"z-later", "a-same", "b-same"}));

  auto rejected = store_.list("rejected");
  ASSERT_TRUE(rejected.ok());
  ASSERT_EQ(rejected->size(), 1u);
  EXPECT_EQ(rejected->front().ID, "b-same");
}

TEST_F(StoreTest, AcceptWritesTheFilesAndRecordsTheDecision) {
  put("rules/kept.ruleset.yaml", "old");
  ::chmod((root_ + "/rules/kept.ruleset.yaml").c_str(), 0640);
  file("x", {{"rules/kept.ruleset.yaml", "new kept"}, {"rules/sub/new.ruleset.yaml", "new file"}});

  clock_.Unix += 3600;
  auto accepted = store_.accept("x", false);
  ASSERT_TRUE(accepted.ok()) << accepted.error().message();
  EXPECT_EQ(accepted->Status, "accepted");
  EXPECT_EQ(formatTime(*accepted->Decided), "2026-01-31T10:05:00Z");
  EXPECT_EQ(project("rules/kept.ruleset.yaml"), "new kept");
  EXPECT_EQ(project("rules/sub/new.ruleset.yaml"), "new file");
  // A replaced file keeps its mode, a new one gets 0644 (not the temporary file's 0600).
  EXPECT_EQ(perm(root_ + "/rules/kept.ruleset.yaml"), 0640u);
  EXPECT_EQ(perm(root_ + "/rules/sub/new.ruleset.yaml"), 0644u);
  for (const auto& e : fs::recursive_directory_iterator(root_ + "/rules")) {
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  }
  EXPECT_NE(record("x").find("\"decided\": \"2026-01-31T10:05:00Z\""), std::string::npos);

  // A decided proposal stays decided. Force does not reopen it, and reject after accept is refused
  // with the same message.
  for (bool force : {false, true}) {
    auto again = store_.accept("x", force);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message(), "proposal x was already accepted");
  }
  auto reject = store_.reject("x", "late");
  ASSERT_FALSE(reject.ok());
  EXPECT_EQ(reject.error().message(), "proposal x was already accepted");
}

// Checked entries that report problems give the filing status invalid. accept without force
// refuses it and writes nothing; with force it writes the files.
TEST_F(StoreTest, AcceptOfAnInvalidProposalNeedsForce) {
  Proposal p = file("bad", {{"rules/a.ruleset.yaml", "a"}}, {{"rules/a.ruleset.yaml", "", {"SCHEMA: wrong"}, {}}});
  EXPECT_EQ(p.Status, "invalid");
  auto refused = store_.accept("bad", false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "proposal bad does not pass check (see 'pelg proposals show bad'); --force accepts it anyway");
  EXPECT_EQ(project("rules/a.ruleset.yaml"), "<missing>");
  ASSERT_TRUE(store_.accept("bad", true).ok());
  EXPECT_EQ(project("rules/a.ruleset.yaml"), "a");
}

// At accept, each project file's current content is compared with its Before hash. appeared
// (absent at filing, present now), changed and gone are listed in path order; same (absent then
// and now) is not. The error carries a Conflict holding the three paths, and nothing is written,
// not even same.
TEST_F(StoreTest, AcceptReportsFilesChangedSinceFiling) {
  put("rules/changed.ruleset.yaml", "v1");
  put("rules/gone.ruleset.yaml", "v1");
  file("x", {{"rules/appeared.ruleset.yaml", "p"},
             {"rules/changed.ruleset.yaml", "p"},
             {"rules/gone.ruleset.yaml", "p"},
             {"rules/same.ruleset.yaml", "p"}});
  put("rules/appeared.ruleset.yaml", "surprise");
  put("rules/changed.ruleset.yaml", "v2");
  fs::remove(root_ + "/rules/gone.ruleset.yaml");

  auto refused = store_.accept("x", false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "changed since the proposal was made: rules/appeared.ruleset.yaml, rules/changed.ruleset.yaml, "
            "rules/gone.ruleset.yaml (review them; --force overwrites)");
  const Conflict* conflict = refused.error().find<Conflict>();
  ASSERT_NE(conflict, nullptr);
  EXPECT_EQ(conflict->Paths.size(), 3u);
  EXPECT_EQ(project("rules/changed.ruleset.yaml"), "v2");
  EXPECT_EQ(project("rules/same.ruleset.yaml"), "<missing>");

  ASSERT_TRUE(store_.accept("x", true).ok());
  EXPECT_EQ(project("rules/changed.ruleset.yaml"), "p");
  EXPECT_EQ(project("rules/appeared.ruleset.yaml"), "p");
}

// An accept cut short (a signal between two files) leaves some project files
// holding their proposed content: the next accept finishes it without --force,
// and a file changed to anything else still conflicts.
TEST_F(StoreTest, AcceptFinishesWhatAnInterruptedAcceptBegan) {
  // new and replaced already hold their proposed content, as a cut-short accept would leave them.
  // A file equal to what the proposal writes is not a conflict, so accept succeeds without force
  // and writes other and sub/later.
  put("rules/replaced.ruleset.yaml", "old");
  put("rules/other.ruleset.yaml", "old");
  file("x", {{"rules/new.ruleset.yaml", "p new"},
             {"rules/other.ruleset.yaml", "p other"},
             {"rules/replaced.ruleset.yaml", "p replaced"},
             {"rules/sub/later.ruleset.yaml", "p later"}});
  put("rules/new.ruleset.yaml", "p new");
  put("rules/replaced.ruleset.yaml", "p replaced");

  auto accepted = store_.accept("x", false);
  ASSERT_TRUE(accepted.ok()) << accepted.error().message();
  EXPECT_EQ(accepted->Status, "accepted");
  EXPECT_EQ(project("rules/other.ruleset.yaml"), "p other");
  EXPECT_EQ(project("rules/sub/later.ruleset.yaml"), "p later");
  EXPECT_EQ(project("rules/replaced.ruleset.yaml"), "p replaced");

  // A file changed to something other than both its Before and its proposed content still
  // conflicts, even while z already matches its proposed content.
  put("rules/y.ruleset.yaml", "old");
  file("y", {{"rules/y.ruleset.yaml", "p y"}, {"rules/z.ruleset.yaml", "p z"}});
  put("rules/y.ruleset.yaml", "p y, edited");
  put("rules/z.ruleset.yaml", "p z");
  auto refused = store_.accept("y", false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "changed since the proposal was made: rules/y.ruleset.yaml (review them; --force overwrites)");
}

// Allowed is run again at accept against the store's current RulesDir. A proposal filed under
// rules is therefore refused, even with force, once RulesDir points to policies.
TEST_F(StoreTest, AcceptRechecksWhereFilesMayGo) {
  file("x", {{"rules/a.ruleset.yaml", "a"}});
  store_.RulesDir = root_ + "/policies";
  auto refused = store_.accept("x", true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "\"rules/a.ruleset.yaml\": a proposal may only write under the rules directory (" + root_ + "/policies)");
  EXPECT_EQ(project("rules/a.ruleset.yaml"), "<missing>");
}

// A cloned project may hold a link where the rules folder is: accepting writes
// from the project root down and never through it (into .git, say).
TEST_F(StoreTest, AcceptWritesNothingThroughALinkedRulesFolder) {
  // rules is replaced by a relative link into .git/info. accept refuses it even with force, writes
  // nothing at the target, and the proposal stays pending.
  file("x", {{"rules/a.ruleset.yaml", "a"}});
  fs::create_directories(root_ + "/.git/info");
  fs::remove_all(root_ + "/rules");
  fs::create_directory_symlink(".git/info", root_ + "/rules");
  auto refused = store_.accept("x", true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "\"rules/a.ruleset.yaml\": a proposal is never accepted through a symbolic "
                                       "link (" + quote(root_ + "/rules") + ")");
  EXPECT_FALSE(fs::exists(root_ + "/.git/info/a.ruleset.yaml"));
  EXPECT_EQ(store_.Get("x")->Status, "pending");
}

// The store's folder is the project's: one in a .git folder, or reached through
// a link below the root, is never written (filed, decided or refiled).
TEST_F(StoreTest, TheStoreWritesNothingIntoGitNorThroughALink) {
  // held is filed while the store is at .pelg/proposals. Moving .pelg to docs/store keeps that
  // record where the final checks can compare it.
  file("held", {{"rules/a.ruleset.yaml", "a"}});
  const std::string heldRecord = record("held");
  fs::create_directories(root_ + "/.git");
  fs::create_directories(root_ + "/docs");
  fs::rename(root_ + "/.pelg", root_ + "/docs/store");
  // The message names the link's canonical target, so the expected text resolves it the same way.
  auto throughLink = [&](const std::string& target) {
    return "the proposals directory " + quote(root_ + "/.pelg/proposals") + ": \".pelg\": a symbolic link to " +
           quote(fs::canonical(root_ + "/" + target).string()) + "; pelg writes nothing through a link in the project";
  };
  struct Case {
    std::string Dir;     // below the root
    std::string Link;    // .pelg made a link to this, when not empty
    std::string Refusal;
  };
  auto inGit = [&](const std::string& dir) {
    return "the proposals directory " + quote(root_ + "/" + dir) +
           " lies in a .git folder, which is git's own; set proposals.dir to a folder of the project outside it";
  };
  // Two cases make .pelg a link, one into .git and one to the moved store in docs. Two put Dir
  // under a .git component directly, matched without regard to case as sub/.GIT shows. Each case
  // must refuse filing, accepting and rejecting with one message before any write.
  const std::vector<Case> cases = {
      {".pelg/proposals", ".git", throughLink(".git")},
      {".pelg/proposals", "docs/store", throughLink("docs/store")},
      {".git/proposals", "", inGit(".git/proposals")},
      {"sub/.GIT/proposals", "", inGit("sub/.GIT/proposals")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Dir + " " + c.Link);
    // Clears the link left by the previous case. In the first case nothing is there, since .pelg
    // was renamed away.
    fs::remove(root_ + "/.pelg");
    if (!c.Link.empty()) fs::create_directory_symlink(c.Link, root_ + "/.pelg");
    store_.Dir = root_ + "/" + c.Dir;
    Proposal p = proposal("new");
    Status filed = store_.create(p, {{"rules/b.ruleset.yaml", "b"}});
    ASSERT_FALSE(filed.ok());
    EXPECT_EQ(filed.error().message(), c.Refusal);
    // Both decisions on held are tried. The refusal comes from where the store lies, not from the
    // proposal's state.
    for (Result<Proposal> decided : {store_.accept("held", true), store_.reject("held", "no")}) {
      ASSERT_FALSE(decided.ok());
      EXPECT_EQ(decided.error().message(), c.Refusal);
    }
  }
  // No case wrote anything: held's record is unchanged, the rules file is absent and .git is still
  // empty.
  EXPECT_EQ(get(root_ + "/docs/store/proposals/held/proposal.json"), heldRecord);
  EXPECT_EQ(project("rules/a.ruleset.yaml"), "<missing>");
  std::vector<std::string> inGitFolder;
  for (const auto& e : fs::recursive_directory_iterator(root_ + "/.git")) inGitFolder.push_back(e.path().string());
  EXPECT_EQ(inGitFolder, std::vector<std::string>{});
}

// reject records the reason and leaves the stored files in place. An empty reason leaves the
// reason member out of the record.
TEST_F(StoreTest, RejectRecordsTheReason) {
  file("x", {{"rules/a.ruleset.yaml", "a"}});
  auto r = store_.reject("x", "not needed");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Status, "rejected");
  EXPECT_EQ(r->Reason, "not needed");
  EXPECT_NE(record("x").find("\"reason\": \"not needed\""), std::string::npos);
  EXPECT_EQ(get(store_.Dir + "/x/files/rules/a.ruleset.yaml"), "a");  // the files stay

  auto twice = store_.reject("x", "");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().message(), "proposal x was already rejected");
  auto accept = store_.accept("x", true);
  ASSERT_FALSE(accept.ok());
  EXPECT_EQ(accept.error().message(), "proposal x was already rejected");

  file("quiet", {{"rules/b.ruleset.yaml", "b"}});
  ASSERT_TRUE(store_.reject("quiet", "").ok());
  EXPECT_EQ(record("quiet").find("\"reason\""), std::string::npos);
}

// Two reviewers deciding the same proposal at once: the second must see the
// first's decision and refuse, not overwrite it.
TEST_F(StoreTest, ConcurrentDecisionsSeeEachOther) {
  file("x", {{"rules/a.ruleset.yaml", "a"}});
  // The first decision stops before recording itself until the other has got
  // going: the other waits for the proposal's lock or, were there none, has decided.
  std::atomic<int> clockCalls{0};
  std::atomic<bool> secondDone{false};
  bool secondWaited = false;
  pid_t second = test_support::currentThread();
  // A copy of the store whose clock, on its first call inside the first decision, waits until the
  // second decision has finished or is seen blocked in the flock system call. secondWaited records
  // whether either happened in time.
  Store slow = store_;
  slow.Now = [&] {
    // Only the first call waits; later calls, from either decision, return at once.
    if (clockCalls++ == 0) {
      secondWaited =
          test_support::eventually([&] { return secondDone.load() || test_support::waitsIn(second, SYS_flock); });
    }
    return clock_;
  };
  Result<Proposal> accepted = Error("not run");
  // The first decision runs on its own thread. The main thread waits until that thread has reached
  // the clock, then rejects. second is the main thread's id, taken before the other thread starts.
  std::thread first([&] { accepted = slow.accept("x", false); });
  test_support::eventually([&] { return clockCalls.load() != 0; });
  // Runs while accept is inside its decision. Once it gets past the lock it reads the accepted
  // record and refuses.
  Result<Proposal> rejected = slow.reject("x", "too late");
  secondDone = true;
  first.join();
  EXPECT_TRUE(secondWaited);
  ASSERT_TRUE(accepted.ok()) << accepted.error().message();
  // The record shows accept's decision alone: the reason "too late" was never written.
  ASSERT_FALSE(rejected.ok());
  EXPECT_EQ(rejected.error().message(), "proposal x was already accepted");
  auto after = store_.Get("x");
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->Status, "accepted");
  EXPECT_EQ(after->Reason, "");
}

// content resolves the path inside the proposal's files folder and refuses a climb out, with the
// same leaves-the-project message within gives, so another record cannot be read through it.
TEST_F(StoreTest, ContentStaysInsideTheProposal) {
  file("x", {{"rules/a.ruleset.yaml", "a"}});
  auto ok = store_.content("x", "rules/a.ruleset.yaml");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "a");
  auto out = store_.content("x", "../../x/proposal.json");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "\"../../x/proposal.json\" leaves the project");
}

// formatTime writes unsetTime as the first instant of year 1, a non-zero offset as ±hh:mm, and no
// fraction when Nanos is zero. wholeSecondsUTC drops both the nanoseconds and the offset.
// parseTime accepts lower-case t and z and keeps nanoseconds.
TEST(RecordTimeTest, FormatsAndParses) {
  EXPECT_EQ(formatTime(unsetTime()), "0001-01-01T00:00:00Z");
  // -(5*3600+30*60) is an offset of -5:30 in seconds, so the same instant shows five and a half
  // hours earlier, at 03:35.
  EXPECT_EQ(formatTime(Time{kFiled, 0, -(5 * 3600 + 30 * 60)}), "2026-01-31T03:35:00-05:30");
  EXPECT_EQ(formatTime(wholeSecondsUTC(Time{kFiled, 999999999, 3600})), "2026-01-31T09:05:00Z");
  auto t = parseTime("2026-01-31t09:05:00.000000001z");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(formatTime(*t), "2026-01-31T09:05:00.000000001Z");
  // RFC 3339 sets no bound on the fraction: digits beyond the nanosecond are cut off.
  for (const char* many : {"2026-01-31T09:05:00.1234567891Z", "2026-01-31T09:05:00.123456789123456789123+01:00"}) {
    auto precise = parseTime(many);
    ASSERT_TRUE(precise.ok()) << many;
    // Digits past the ninth are dropped, not rounded: .1234567891 keeps 123456789.
    EXPECT_EQ(precise->Nanos, 123456789) << many;
  }
  // Refused: a date alone, no seconds, month 13, hour 24, no offset, an offset without a colon, a
  // point with no digits after it, and trailing text.
  for (const char* bad : {"2026-01-31", "2026-01-31T09:05Z", "2026-13-01T00:00:00Z", "2026-01-31T24:00:00Z",
                          "2026-01-31T09:05:00", "2026-01-31T09:05:00+0100", "2026-01-31T09:05:00.Z",
                          "2026-01-31T09:05:00Z "}) {
    EXPECT_FALSE(parseTime(bad).ok()) << bad;
  }
}

// An offset of 24 hours is out of range as an hour of 24 is: the text is a
// date-time, one of its fields is not.
TEST(RecordTimeTest, NamesAFieldOutOfRange) {
  // Each failure quotes the whole text and gives the same message, whether the hour, the offset's
  // hour or the offset's minute is out of range.
  for (const char* text : {"2026-01-31T24:00:00Z", "2026-01-31T09:05:00+24:00", "2026-01-31T09:05:00-01:60"}) {
    auto t = parseTime(text);
    ASSERT_FALSE(t.ok()) << text;
    EXPECT_EQ(t.error().message(), "parsing time \"" + std::string(text) + "\": a field is out of range");
  }
}

}  // namespace
}  // namespace pelg::proposals
