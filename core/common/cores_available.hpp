// The processors this process may run on.
#pragma once

namespace cell {

// Processors in this process's affinity mask (else those online), at least 1.
int cores_available();

}  // namespace cell
