// Which shell operations ("plugin:<plugin>|<op>") the page may call.
//
// Every granted operation is granted to pages of the program's own origin in
// the window labelled "main", and to nothing else. The program's own commands
// (names without the "plugin:" prefix) are not in the table: own pages reach
// them without a check, other pages never do.
#pragma once

#include <span>
#include <string_view>

namespace norvel::config {

// The 107 invoke names, sorted.
std::span<const std::string_view> command_grants();

enum class PageOrigin { kOwn, kRemote };

// True when the named operation may run for a call from this window and page.
// Names are compared exactly: letter case and every character count.
bool check_grant(std::string_view invoke_name, std::string_view window_label, PageOrigin origin);

}  // namespace norvel::config
