/*
 * Implements derive, which turns an OpenAPI document or a JSON Schema into a ruleset and then
 * proposes it, compares it with a file, writes it or prints it. DerivationSource reads the file's
 * head and its parsed schema document at most once each. runDerive uses that head to tell OpenAPI
 * from JSON Schema before parsing anything. deriveCommand parses the options and hands them to
 * runDerive. It then takes exactly one path, in this order: --propose, --check, -o, standard
 * output. Before writing, schemaReferenceRefusal refuses a ruleset whose schema reference would
 * not load from the output's folder.
 */
#include "commands/derive_command.h"

#include <re2/re2.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "commands/commands.h"
#include "commands/propose.h"
#include "derive/openapi_probe.h"
#include "platform/files.h"
#include "platform/quote.h"
#include "platform/text.h"
#include "project/args.h"
#include "project/command_options.h"
#include "project/config.h"
#include "project/file_writing.h"
#include "project/load_file.h"
#include "project/output.h"
#include "project/paths.h"
#include "project/slug.h"
#include "project/usage.h"

namespace pelg::commands {


// The result is at most 64 KiB, and it is empty when the file cannot be opened, is not a regular
// file, or lies on a kernel file system.
std::string readHead(const std::string& path) {
  constexpr size_t kHead = 64 * 1024;
  // Without O_NONBLOCK, opening a FIFO would wait for a writer that may never
  // come; only a regular file has a head to look at.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::string();
  struct ::stat st;
  std::string head;
  // Nor has a file of the kernel: some (/proc/kmsg) hold a read until the kernel says more.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !files::onKernelFileSystem(fd)) {
    // Once the file is known to be regular, blocking reads are restored so the loop reads
    // normally.
    if (int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    head.resize(kHead);
    size_t got = 0;
    // An interrupted read is retried. The loop stops at 64 KiB, at end of file, or at the first
    // error.
    while (got < kHead) {
      ssize_t n = ::read(fd, head.data() + got, kHead - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // end of file or a read error: keep what was read
      got += static_cast<size_t>(n);
    }
    head.resize(got);
  }
  ::close(fd);
  return head;
}

// The entities are walked in order, and the first refusal found is returned as the message;
// entities without a string schema $ref are passed over.
std::optional<std::string> schemaReferenceRefusal(const project::Invocation& invocation, const std::string& output,
                                                  const Value& derived) {
  if (!derived.isObject()) return std::nullopt;
  const Value* entities = derived.asObject().Get("entities");
  if (entities == nullptr || !entities->isObject()) return std::nullopt;
  const Object& byName = entities->asObject();
  for (size_t i = 0; i < byName.Len(); ++i) {
    const Value& entity = byName.valueAt(i);
    const Value* schema = entity.isObject() ? entity.asObject().Get("schema") : nullptr;
    const Value* ref = schema != nullptr && schema->isObject() ? schema->asObject().Get("$ref") : nullptr;
    if (ref == nullptr || !ref->isString()) continue;
    // The file part, as the loader of the written file takes it.
    std::string reference = ref->asString().substr(0, ref->asString().find('#'));
    if (reference.empty()) continue;
    // The reference is judged from the output file's folder, where the written ruleset will be
    // loaded.
    if (std::optional<std::string> refusal = project::referenceRefusal(invocation, files::dir(output), reference)) {
      return "its schema reference " + quote(reference) + " " + *refusal;
    }
  }
  return std::nullopt;
}

// The result falls back to "rules" when the configuration cannot be loaded or the rules dir cannot
// be made relative to the root.
std::string rulesDirRel(const project::Invocation& invocation) {
  Result<project::Config> config = project::loadConfig(invocation);
  if (!config) return "rules";
  Result<std::string> rel = files::rel(config->Root, config->abs(config->rulesDir()));
  return rel ? *rel : "rules";
}

std::string deriveRationale(const std::vector<std::string>& skipped) {
  std::string text =
      "Derived from the schema constraints; regenerate it when the schema changes. "
      "Hand-written rules belong in a ruleset that extends it.";
  if (skipped.empty()) return text;
  // Each skipped item goes on its own line, indented two spaces, under the heading.
  text += "\nNot derived (write these by hand if they matter):\n  ";
  for (size_t i = 0; i < skipped.size(); ++i) {
    if (i > 0) text += "\n  ";
    text += skipped[i];
  }
  return text;
}

KnownReadings knownReadings(const std::string& path, const derive::DerivationResult& derived) {
  KnownReadings known;
  // A reading is offered only when the derivation has a check, an object document, and a ruleset
  // text that reads back; otherwise the map is empty.
  if (derived.Checked && derived.Document.isObject() && derived.ReadsBack) {
    known.emplace(path, KnownReading{derived.Document, *derived.Checked, derived.SchemaAnswersAlike});
  }
  return known;
}

const std::string& DerivationSource::head() {
  // The head is read on first use and kept, including when it is empty.
  if (!head_) head_ = readHead(path_);
  return *head_;
}

const Result<derive::SchemaDocument>& DerivationSource::document() {
  // The result is stored even when it is an error, so a second call does not parse again.
  if (!document_) document_.emplace(derive::SchemaDocument::read(path_, readLimit_));
  return *document_;
}

Result<derive::DerivationResult> runDerive(const std::string& path, const DeriveOptions& options) {
  DerivationSource source(path, options.ReadLimit);
  return runDerive(source, options);
}

Result<derive::DerivationResult> runDerive(DerivationSource& source, const DeriveOptions& options) {
  const std::string& path = source.path();
  // The probe runs only when neither --schema nor --pointer is given; a head that does not match
  // the OpenAPI pattern is then taken for a JSON Schema.
  if (options.Schema.empty() && options.Pointer.empty() && !RE2::PartialMatch(source.head(), derive::openapiProbe())) {
    // Something that is there but no regular file (a FIFO, a directory) or a
    // file of the kernel is refused as the reader refuses it, not taken for a JSON Schema.
    if (Result<files::FileInfo> info = files::stat(path);
        info && (info->Type != files::FileType::Regular || files::onKernelFileSystem(path))) {
      // Reading such a file surfaces the reader's own error; if the read succeeds, the JSON Schema
      // message below is returned instead.
      if (Result<std::string> read = files::readFile(path, options.ReadLimit); !read) return read.error();
    }
    return Error(path + " is a JSON Schema: name the entity schema with --pointer, e.g. /$defs/Order");
  }
  const Result<derive::SchemaDocument>& document = source.document();
  // A document that fails to parse ends the derivation with that error.
  if (!document) return document.error();
  return derive::fromFile(path, *document, options);
}

namespace {

// The path of the proposed file: the output made absolute, then relative to
// the project root; the output as it is when that cannot be formed.
std::string proposedPath(const std::string& output, const std::string& root) {
  Result<std::string> abs = files::abs(output);
  // A failure to make the path absolute is passed on, and the output is then used as given.
  Result<std::string> rel = abs ? files::rel(root, *abs) : abs;
  return rel ? *rel : output;
}

}  // namespace

int deriveCommand(const project::Invocation& invocation, const project::Words& words) {
  Result<project::ParsedArgs> parsed = project::optionsOf("derive").parse(words);
  if (!parsed) {
    return project::misuse(invocation, "derive", parsed.error().message());
  }
  // Anything but exactly one document word prints the usage and exits 2.
  if (parsed->Positionals.size() != 1) {
    project::usage(invocation, "derive");
    return 2;
  }
  const std::string& id = parsed->get("id");
  if (id.empty()) {
    return project::misuse(invocation, "derive", "--id is required");
  }
  bool check = parsed->has("--check");
  bool proposeIt = parsed->has("--propose");
  const std::string& outputWord = parsed->get("output");
  // --check needs a file to compare with, and without one the command exits 2 before deriving.
  if (check && outputWord.empty()) {
    return project::complain(invocation, "derive", "--check needs -o, the file to compare with", 2);
  }

  const std::string& documentWord = parsed->Positionals[0];
  std::string document = project::path(invocation, documentWord);
  DeriveOptions options;
  options.Schema = parsed->get("schema");
  options.Pointer = parsed->get("pointer");
  options.ID = id;
  options.Entity = parsed->get("entity");
  options.Version = parsed->get("version");
  options.Title = parsed->get("title");
  options.Tests = project::path(invocation, parsed->get("tests"));
  options.CodesFrom = project::path(invocation, parsed->get("codes"));
  options.Scope = parsed->all("scope");
  options.Output = project::outPath(invocation, outputWord);
  options.ReadLimit = invocation.ReadLimit;
  // When --propose has no -o, the proposal is placed at <root>/<rules
  // dir>/<slug(id)>.ruleset.yaml. Outside a project, Output stays empty.
  if (options.Output.empty() && proposeIt) {
    if (Result<std::string> root = project::projectRoot(invocation)) {
      options.Output = files::join(files::join(*root, rulesDirRel(invocation)), project::slug(id) + ".ruleset.yaml");
    }
  }

  Result<derive::DerivationResult> derived = runDerive(document, options);
  if (!derived) {
    return project::complain(invocation, "derive", derived.error().message(), 1);
  }
  // A skip line holds the document's names: one line each, whatever they hold.
  for (const std::string& line : derived->Skipped) project::writeErrorLine(invocation, "not derived: " + line);

  // --propose is handled before --check and -o, so with it nothing is compared or written
  // directly.
  if (proposeIt) {
    Result<std::string> root = project::projectRoot(invocation);
    if (!root) return project::fail(invocation, root.error());
    proposals::Proposal proposal;
    proposal.ID = "derive-" + project::slug(id);
    proposal.Title = "Derived " + id + " from " + documentWord;
    proposal.Origin = "derive";
    // The source reference joins the document word, "#", and whichever of schema and pointer were
    // given.
    proposal.SourceRefs = {documentWord + "#" + options.Schema + options.Pointer};
    proposal.Rationale = deriveRationale(derived->Skipped);
    std::string proposed = proposedPath(options.Output, *root);
    proposals::FileContents files = {{proposed, derived->Ruleset}};
    Result<proposals::Proposal> stored =
        propose(invocation, std::move(proposal), files, knownReadings(proposed, *derived));
    if (!stored) return project::fail(invocation, stored.error());
    *invocation.Out << "proposed " << stored->ID << " (" << stored->Status << "): " << invocation.Program
                    << " proposals show " << stored->ID << "\n";
    return 0;
  }
  if (check) {
    Result<std::string> onDisk = files::readFile(options.Output, invocation.ReadLimit);
    // A missing or unreadable file counts as stale. The comparison uses the file with its line
    // ends normalized to LF, so CRLF alone does not make it stale.
    if (!onDisk || withLFLineEnds(*onDisk) != derived->Ruleset) {
      project::writeErrorLine(invocation, outputWord + " is stale: run '" + invocation.Program +
                                              " derive' without --check to regenerate it");
      return 1;
    }
    *invocation.Out << outputWord << " is up to date\n";
    return 0;
  }
  if (!outputWord.empty()) {
    Result<std::string> root = project::projectRoot(invocation);
    if (!root) return project::fail(invocation, root.error());
    // A file that the next check refuses to load is no ruleset written: the
    // derivation has failed, and nothing is written before that is said.
    if (std::optional<std::string> refusal = schemaReferenceRefusal(invocation, options.Output, derived->Document)) {
      return project::complain(invocation, "derive",
                               outputWord + " would not load: " + *refusal +
                                   "; not written (put the document inside the project and derive from it there)",
                               1);
    }
    // The write is confined to the project root, with mode 0644.
    if (Status written = project::writeProjectFile(*root, options.Output, derived->Ruleset, 0644); !written) {
      return project::fail(invocation, written.error());
    }
    *invocation.Out << "wrote " << outputWord << "\n";
    return 0;
  }
  *invocation.Out << derived->Ruleset;
  return 0;
}

}  // namespace pelg::commands
