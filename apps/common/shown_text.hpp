// Input text as a message shows it: printable ASCII as it is, every other
// byte escaped (\r, \t, \0, \xNN), and cut to a readable length. A message
// quoting a line of a deck or a map therefore stays on one terminal line
// whatever the file holds.
#pragma once
#include <string>
#include <string_view>

namespace cell {

inline constexpr std::size_t shown_text_bytes = 40;  // input bytes quoted before the cut

// The escaped text in double quotes; when longer than shown_text_bytes, its
// first bytes, "..." and then the length: "abc..." (70000 bytes).
std::string shown_text(std::string_view text);

}  // namespace cell
