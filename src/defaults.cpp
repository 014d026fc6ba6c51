// defaults.cpp - kel_defaults / kel_l_defaults: fill a control array with the
// default settings. The control array is doubles in both families, so one
// routine serves under both names.
#include "internal.hpp"

namespace kel {

void defaults(double* control) {
    if (control == nullptr) return;
    control[2] = 0.0;  // reserved entries
    control[3] = 0.0;
    control[4] = 0.0;
    control[KEL_CONTROL_DENSE_ROW] = KEL_DEFAULT_DENSE_ROW;
    control[KEL_CONTROL_AGGRESSIVE_ABSORPTION] =
        KEL_DEFAULT_AGGRESSIVE_ABSORPTION;
}

}  // namespace kel

extern "C" {

void kel_defaults(double control[]) { kel::defaults(control); }
void kel_l_defaults(double control[]) { kel::defaults(control); }

}  // extern "C"
