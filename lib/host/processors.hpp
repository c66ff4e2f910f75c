#pragma once
// The number of logical processors this process may run on (its CPU affinity),
// counted once when the process starts.
namespace host {

unsigned LogicalProcessors();

}  // namespace host
