// Anchor of the utility library; the fixed-width names must hold in both word sizes.
#include "kelTypes.h"

static_assert(sizeof(kelINT32) == 4 && sizeof(kelUINT32) == 4 && sizeof(kelUINT8) == 1);
