// Number of values that the pname of a pname-dependent vector call carries.
#pragma once

namespace wln {

enum PnameTable {
    PNAME_FOG,
    PNAME_LIGHT_MODEL,
    PNAME_LIGHT,
    PNAME_MATERIAL,
    PNAME_TEX_ENV,
    PNAME_TEX_GEN,
    PNAME_TEX_PARAMETER,
    PNAME_CONVOLUTION,
    PNAME_POINT,
    PNAME_POINT_NV,
};

// Values of pname in table t, or -1 when the table does not know it.
int pnameValueCount(PnameTable t, unsigned int pname);

// Zeroed values handed to GL in place of an unknown pname's values: room for
// 16 values of any GL type.
extern const double kPnameScratch[16];

}  // namespace wln
