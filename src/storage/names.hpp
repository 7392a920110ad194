// The names of files in the upload folder: what an uploaded file is stored
// as, what a file being written is called meanwhile, and which names may
// ever be served.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::storage {

// A new random (version 4) UUID: 36 characters, lowercase hexadecimal
// digits in the 8-4-4-4-12 grouping with hyphens.
std::string new_uuid();

// A fresh stored name for a file uploaded as `uploaded`: a new UUID, then
// "." and the uploaded name's extension when it has one of 1 to 16 letters
// or digits (case kept). The extension is kept only when a link can carry it
// and a file system can store it; anything else gives a bare UUID.
std::string stored_name(std::string_view uploaded);

// Only names of the files we store: an upload's stored name (a lowercase
// hyphenated UUID, optionally followed by "." and an extension without
// dots) or the name of its thumbnail. Nothing else in the upload folder (a
// database, a journal, a settings file, a file being written) can be fetched.
bool is_stored_form(std::string_view name);

// An upload's stored name, not a thumbnail's.
bool is_upload_name(std::string_view name);

// The thumbnail of an upload lies beside it under its UUID and this suffix.
// Having two dots, it can never be an upload's stored name.
inline constexpr std::string_view kThumbnailSuffix = ".thumb.webp";
bool is_thumbnail_name(std::string_view name);
// The name of the thumbnail of the upload stored as `stored` (of any
// extension); nullopt for a name that is not an upload's.
std::optional<std::string> thumbnail_name(std::string_view stored);

// What a file is called while it is written: this prefix and a new UUID.
// Never of the stored form, so never served, and a leftover of a killed
// upload is told by its name.
inline constexpr std::string_view kTempPrefix = ".tmp-";
std::string temp_name();

}  // namespace tarnwick::storage
