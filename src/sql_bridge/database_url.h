// Which database URLs the SQL bridge accepts.
#pragma once

#include <string>
#include <string_view>

namespace norvel {

// The file name that a database URL names in the application data folder:
// "sqlite:notes.db" gives "notes.db", "sqlite:account-<id>.db" gives
// "account-<id>.db" when <id> is 36 characters, each a lower-case hex digit
// or a hyphen. Every other URL (a folder, "..", an absolute path, another
// name) throws CommandError, so the page can open no other file.
std::string database_file_name(std::string_view url);

}  // namespace norvel
