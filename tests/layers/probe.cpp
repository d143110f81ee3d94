// The layer check compiles this once per case, as part of one layer's library
// would be compiled, and expects the header to be found or not.
#include KOLT_PROBE_HEADER
