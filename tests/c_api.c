/*
 * c_api.c - compiled as C99 (pedantic, warnings as errors) against the built
 * libkel: proves that kel.h is plain C and that both families link and run
 * through the C names the library exports.
 */
#include <stdio.h>
#include <stdlib.h>

#include "kel.h"

/* Calls the defaults and validation functions of both integer widths on small fixed inputs and
   compares the results with the constants of kel.h. A failed CHECK adds to this count and lets the
   run go on, so one run can report several mismatches. At the end main turns the count into the
   exit status. */
static int failures = 0;

/* The do/while (0) wrapper makes the macro a single statement, so it can be the unbraced body of a
   for loop. */
#define CHECK(cond)                                                          \
    do {                                                                     \
        if (!(cond)) {                                                       \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                    #cond);                                                  \
            failures++;                                                      \
        }                                                                    \
    } while (0)

/* The slots start at -1.0, so one from index 2 on that fill leaves unwritten fails the comparison
   with 0.0. */
static void check_defaults(void (*fill)(double[])) {
    double control[KEL_CONTROL_SIZE] = {-1.0, -1.0, -1.0, -1.0, -1.0};
    int k;
    fill(control);
    CHECK(control[KEL_CONTROL_DENSE_ROW] == KEL_DEFAULT_DENSE_ROW);
    CHECK(control[KEL_CONTROL_AGGRESSIVE_ABSORPTION] ==
          KEL_DEFAULT_AGGRESSIVE_ABSORPTION);
    for (k = 2; k < KEL_CONTROL_SIZE; k++) CHECK(control[k] == 0.0);
    /* There is no result to compare here: the call passes by returning. */
    fill(NULL);
}

int main(void) {
    /* A 3-by-3 pattern: column 1 holds rows 2 and 0, out of order. */
    const int32_t col_start[] = {0, 2, 4, 5};
    const int32_t row_sorted[] = {0, 1, 0, 2, 2};
    const int32_t row_jumbled[] = {0, 1, 2, 0, 2};
    /* The first and last values match col_start; only the fall from 5 to 3 makes it invalid. */
    const int32_t bad_start[] = {0, 5, 3, 5};
    const int64_t l_col_start[] = {0, 2, 4, 5};
    const int64_t l_row_sorted[] = {0, 1, 0, 2, 2};
    const int64_t l_row_jumbled[] = {0, 1, 2, 0, 2};
    const int64_t l_bad_start[] = {0, 5, 3, 5};
    int32_t status;
    int64_t l_status;

    check_defaults(kel_defaults);
    check_defaults(kel_l_defaults);

    status = kel_valid(3, 3, col_start, row_sorted);
    CHECK(status == KEL_STATUS_OK);
    status = kel_valid(3, 3, col_start, row_jumbled);
    CHECK(status == KEL_STATUS_OK_BUT_JUMBLED);
    status = kel_valid(3, 3, bad_start, row_sorted);
    CHECK(status == KEL_STATUS_INVALID_MATRIX);
    status = kel_valid(3, 3, col_start, NULL);
    CHECK(status == KEL_STATUS_INVALID_MATRIX);

    l_status = kel_l_valid(3, 3, l_col_start, l_row_sorted);
    CHECK(l_status == KEL_STATUS_OK);
    l_status = kel_l_valid(3, 3, l_col_start, l_row_jumbled);
    CHECK(l_status == KEL_STATUS_OK_BUT_JUMBLED);
    l_status = kel_l_valid(3, 3, l_bad_start, l_row_sorted);
    CHECK(l_status == KEL_STATUS_INVALID_MATRIX);
    /* These arrays passed with three rows; with n_row = 2 the valid rows are 0 and 1, so the
       entries of 2 are out of range. */
    l_status = kel_l_valid(2, 3, l_col_start, l_row_sorted);
    CHECK(l_status == KEL_STATUS_INVALID_MATRIX);

    /* The variables as the shared library exports them. */
    CHECK(kel_malloc == malloc);
    CHECK(kel_free == free);
    CHECK(kel_realloc == realloc);
    CHECK(kel_calloc == calloc);
    CHECK(kel_printf == NULL);

    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return EXIT_FAILURE;
    }
    printf("C interface: all checks passed\n");
    return EXIT_SUCCESS;
}
