// A source of the cycle tree.
#include "high/high.h"
