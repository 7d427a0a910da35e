// The processor's own brand text (internal to the platform layer).
#pragma once

#include <string>

namespace plat {

// The brand text that the processor reports, trimmed; empty when it has none
// or is no x86 processor.
std::string CpuidBrand();

}  // namespace plat
