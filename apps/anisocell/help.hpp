#pragma once

namespace cell::anisocell {

extern const char* const help_text;

}  // namespace cell::anisocell
