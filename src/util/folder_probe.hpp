// Whether a folder can take a new file right now.
#pragma once

#include <filesystem>

namespace tarnwick::util {

// Creates a small test file in `folder` (".tmp-" and a random UUID, the
// name of an unfinished upload, so that nothing serves or keeps it), writes
// a page's worth, flushes it to disk, and removes it again. Throws
// std::system_error whose text names the step that failed ("creating a test
// file: Permission denied"), for a folder that is missing, read-only or full.
void probe_folder(const std::filesystem::path& folder);

}  // namespace tarnwick::util
