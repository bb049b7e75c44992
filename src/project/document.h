#pragma once
// The one reader of documents named by files: ".json" files as JSON, anything
// else as YAML through the portable YAML reader.

#include <cstdint>
#include <string>
#include <string_view>

#include "values/portable_yaml.h"

namespace pelg::project {

/// Reads the whole file within readLimit bytes (files::readFile; a read failure
/// is the file system's error, unchanged), then parseDocument with the path as the name.
Result<Document> readDocument(const std::string& path, int64_t readLimit);

/// Whether parseDocument reads bytes of that name as YAML: the extension of the
/// name's last path element is not ".json" in any letter case.
bool readsAsYAML(std::string_view name);

/// Bytes already in memory: read by ParseJSON when the extension of the name's
/// last path element is ".json" in any letter case (its errors unchanged, never
/// problems), else by parseYAML.
Result<Document> parseDocument(std::string_view name, std::string_view bytes);

}  // namespace pelg::project
