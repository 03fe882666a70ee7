#pragma once

namespace cell::shearcell {

extern const char* const help_text;

}  // namespace cell::shearcell
