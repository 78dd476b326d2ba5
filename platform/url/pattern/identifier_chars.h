// Which code points may appear in a group name (":name"): the ECMAScript
// identifier rules, which the URL Pattern Standard borrows.
#pragma once

namespace platform::urlpattern::internal {

// `first` selects IdentifierStartChar rules, otherwise IdentifierPartChar.
bool is_valid_name_code_point(char32_t cp, bool first);

}  // namespace platform::urlpattern::internal
