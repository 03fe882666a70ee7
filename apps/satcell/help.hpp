#pragma once

namespace cell::satcell {

extern const char* const help_text;

}  // namespace cell::satcell
