// Code page 932 both ways, built once from the system's own conversions.
#pragma once

#include "common/JapaneseCharsets.h"

namespace platform {

// Built on first use (a few milliseconds), then shared; safe to call from any thread.
const charsets::TCp932Table& Cp932Table();

}  // namespace platform
