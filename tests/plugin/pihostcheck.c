/* The host interface header must compile as plain C too (the host may be a C program); its
 * layout checks run again here under the C compiler. */
#include "pihost.h"

int pihost_c_check_size(void) {
    return (int)sizeof(piKyvDbRecord_t);
}
