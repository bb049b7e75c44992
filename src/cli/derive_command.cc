/*
 * Runs one schema derivation and supplies helpers for the derive command. runDerive checks the
 * input and copies each DeriveOptions field into derive::Options before handing the file to
 * derive::FromFile. The check applies only when neither Schema nor Pointer is given: the
 * openapiProbe pattern is searched for in the document's first 64 KiB, read by readHead.
 * rulesDirRel and deriveRationale build the relative rules path and the proposal text around that
 * result.
 */
#include "cli/derive_command.h"

#include <re2/re2.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "cli/config.h"
#include "derive/openapi_probe.h"

namespace pelg::cli {

namespace fs = std::filesystem;

std::string readHead(const std::string& path) {
  constexpr size_t kHead = 64 * 1024;
  // The deleter closes the file on every return path, including the early empty return.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return std::string();
  std::string head(kHead, '\0');
  size_t got = 0;
  while (got < kHead) {
    size_t n = std::fread(head.data() + got, 1, kHead - got, file.get());
    if (n == 0) break;  // end of file or a read error: keep what was read
    got += n;
  }
  // Drops the unused zero fill, so a 10-byte file gives a 10-byte string rather than 64 KiB ending
  // in zeros.
  head.resize(got);
  return head;
}

std::string rulesDirRel(const Cli& cli) {
  Result<Config> config = loadConfig(cli);
  if (!config) return "rules";
  // Both sides are normalised before lexically_relative, so "./rules/" under root "/p/." still
  // gives "rules". A rules directory outside the root gives a "../" path, such as
  // "../shared/rules".
  fs::path rel = fs::path(config->abs(config->RulesDir())).lexically_normal().lexically_relative(
      fs::path(config->Root).lexically_normal());
  // lexically_relative gives an empty path when no relative path can be formed, for example when
  // the root names differ.
  if (rel.empty()) return "rules";
  std::string text = rel.generic_string();
  // Backslashes left in the text, which a POSIX system keeps as ordinary name characters, also
  // become "/".
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

std::string deriveRationale(const std::vector<std::string>& skipped) {
  std::string text =
      "Derived from the schema constraints; regenerate it when the schema changes. "
      "Hand-written rules belong in a ruleset that extends it.";
  if (skipped.empty()) return text;
  text += "\nNot derived (write these by hand if they matter):\n  ";
  for (size_t i = 0; i < skipped.size(); ++i) {
    if (i > 0) text += "\n  ";
    text += skipped[i];
  }
  return text;
}

Result<derive::DerivationResult> runDerive(const std::string& path, const DeriveOptions& options) {
  // A file that cannot be opened yields an empty head, which the probe is then searched in like
  // any other text.
  if (options.Schema.empty() && options.Pointer.empty() && !RE2::PartialMatch(readHead(path), openapiProbe())) {
    return Error(path + " is a JSON Schema: name the entity schema with --pointer, e.g. /$defs/Order");
  }
  derive::Options derivation;
  derivation.Schema = options.Schema;
  derivation.Pointer = options.Pointer;
  derivation.ID = options.ID;
  derivation.Entity = options.Entity;
  derivation.Scope = options.Scope;
  derivation.Version = options.Version;
  derivation.Title = options.Title;
  derivation.Tests = options.Tests;
  derivation.CodesFrom = options.CodesFrom;
  derivation.Output = options.Output;
  return derive::FromFile(path, std::move(derivation));
}

}  // namespace pelg::cli
