// Older name of the scratch folder helper, kept for the tests that include it by this name.
#pragma once

#include "testutil/scratchdir.h"
