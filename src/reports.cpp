// reports.cpp - kel_control / kel_info and their 64-bit twins: print the
// settings of a control array and the statistics of an info array on
// standard output. Callers and scripts parse these texts, so every character
// is fixed: each value starts in the 57th column of its line.
#include <stdio.h>

#include "internal.hpp"

namespace kel {

namespace {

// Info entries hold -1 when not computed; NaN fails the test as well, so
// neither prints a line.
bool known(double value) { return value >= 0; }

// One value line of the statistics report, printed only when the value is
// known. The formats carry the label and the padding to column 57.
void print_known(const char* format, double value) {
    if (known(value)) printf(format, value);
}

}  // namespace

template <class Index>
void print_control(const double* control) {
    double dense = KEL_DEFAULT_DENSE_ROW;
    bool aggressive = true;
    if (control != nullptr) {
        dense = control[KEL_CONTROL_DENSE_ROW];
        // Only an exact 0.0 (or -0.0) turns absorption off; NaN keeps it on,
        // matching what the engine does with the same array.
        aggressive = control[KEL_CONTROL_AGGRESSIVE_ABSORPTION] != 0.0;
    }

    printf("\nKEL version %d.%d.%d, %s: approximate minimum degree ordering\n"
           "    dense row parameter: %g\n",
           KEL_VERSION_MAJOR, KEL_VERSION_MINOR, KEL_SUB_VERSION, KEL_DATE,
           dense);
    if (dense < 0) {
        printf("    no rows treated as dense\n");
    } else {
        // A NaN parameter lands here too, as it does in the engine.
        printf("    (rows with more than max (%g * sqrt (n), 16) entries are\n"
               "    considered \"dense\", and placed last in output "
               "permutation)\n",
               dense);
    }
    if (aggressive) {
        printf("    aggressive absorption:  yes\n");
    } else {
        printf("    aggressive absorption:  no\n");
    }
    printf("    size of KEL integer: %d\n\n", family<Index>::index_bytes);
}

void print_info(const double* info) {
    printf("\nKEL version %d.%d.%d, %s, results:\n", KEL_VERSION_MAJOR,
           KEL_VERSION_MINOR, KEL_SUB_VERSION, KEL_DATE);
    if (info == nullptr) return;

    const double n = info[KEL_INFO_DIMENSION];
    const double divides = info[KEL_INFO_DIVIDES];
    const double mulsub_ldl = info[KEL_INFO_MULSUB_LDL];
    const double mulsub_lu = info[KEL_INFO_MULSUB_LU];
    const double l_nonzeros = info[KEL_INFO_L_NONZEROS];
    const double l_with_diagonal =
        (known(n) && known(l_nonzeros)) ? l_nonzeros + n : -1;

    printf("    status: ");
    const double status = info[KEL_INFO_STATUS];
    if (status == KEL_STATUS_OK) {
        printf("OK\n");
    } else if (status == KEL_STATUS_OUT_OF_MEMORY) {
        printf("out of memory\n");
    } else if (status == KEL_STATUS_INVALID_MATRIX) {
        printf("invalid matrix\n");
    } else if (status == KEL_STATUS_OK_BUT_JUMBLED) {
        printf("OK, but jumbled\n");
    } else {
        printf("unknown\n");
    }

    print_known("    n, dimension of A:                                  %.20g\n",
                n);
    print_known("    nz, number of nonzeros in A:                        %.20g\n",
                info[KEL_INFO_NONZEROS]);
    print_known("    symmetry of A:                                      %.4f\n",
                info[KEL_INFO_SYMMETRY]);
    print_known("    number of nonzeros on diagonal:                     %.20g\n",
                info[KEL_INFO_DIAGONAL]);
    print_known("    nonzeros in pattern of A+A' (excl. diagonal):       %.20g\n",
                info[KEL_INFO_PATTERN_NONZEROS]);
    print_known("    # dense rows/columns of A+A':                       %.20g\n",
                info[KEL_INFO_DENSE]);
    print_known("    memory used, in bytes:                              %.20g\n",
                info[KEL_INFO_MEMORY]);
    print_known("    # of memory compactions:                            %.20g\n",
                info[KEL_INFO_COMPACTIONS]);

    printf("\n"
           "    The following approximate statistics are for a subsequent\n"
           "    factorization of A(P,P) + A(P,P)'.  They are slight upper\n"
           "    bounds if there are no dense rows/columns in A+A', and become\n"
           "    looser if dense rows/columns exist.\n\n");

    print_known("    nonzeros in L (excluding diagonal):                 %.20g\n",
                l_nonzeros);
    print_known("    nonzeros in L (including diagonal):                 %.20g\n",
                l_with_diagonal);
    print_known("    # divide operations for LDL' or LU:                 %.20g\n",
                divides);
    print_known("    # multiply-subtract operations for LDL':            %.20g\n",
                mulsub_ldl);
    print_known("    # multiply-subtract operations for LU:              %.20g\n",
                mulsub_lu);
    print_known("    max nz. in any column of L (incl. diagonal):        %.20g\n",
                info[KEL_INFO_MAX_COLUMN]);

    if (known(n) && known(divides) && known(mulsub_ldl) && known(mulsub_lu)) {
        // Each count is one expression with this exact grouping, so that the
        // printed figures are the same on every build (no contraction).
        const double chol_real = (divides + n) + 2 * mulsub_ldl;
        const double ldl_real = 2 * mulsub_ldl + divides;
        const double ldl_complex = 8 * mulsub_ldl + 9 * divides;
        const double lu_real = 2 * mulsub_lu + divides;
        const double lu_complex = 8 * mulsub_lu + 9 * divides;
        printf("\n"
               "    chol flop count for real A, sqrt counted as 1 flop: %.20g\n"
               "    LDL' flop count for real A:                         %.20g\n"
               "    LDL' flop count for complex A:                      %.20g\n"
               "    LU flop count for real A (with no pivoting):        %.20g\n"
               "    LU flop count for complex A (with no pivoting):     %.20g\n"
               "\n",
               chol_real, ldl_real, ldl_complex, lu_real, lu_complex);
    }
}

template void print_control<int32_t>(const double*);
template void print_control<int64_t>(const double*);

}  // namespace kel

extern "C" {

void kel_control(const double control[]) {
    kel::print_control<int32_t>(control);
}
void kel_l_control(const double control[]) {
    kel::print_control<int64_t>(control);
}

// The info array is doubles in both families, so both names print the same.
void kel_info(const double info[]) { kel::print_info(info); }
void kel_l_info(const double info[]) { kel::print_info(info); }

}  // extern "C"
