// Allowed: low and the product headers.
#pragma once

#include "low/low.h"
#include "apikv.h"
