// A layer reaching past its include root by a path relative to this file:
// the compiler finds it, so the build's include check must refuse it.
#include "../host/core/dac_rgb.h"
