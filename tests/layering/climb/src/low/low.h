// A low folder that climbs.
#pragma once

#include <cstdint>
#include "high/high.h"
#include "apikv.h"
#include "low/other.h"
