#pragma once

namespace cell::compcell {

extern const char* const help_text;

}  // namespace cell::compcell
