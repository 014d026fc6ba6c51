/*
 * kel_check.c - reads the pattern of a Matrix Market coordinate file into
 * compressed-column form, keeping each column's entries in file order, and
 * reports what kel_valid and kel_l_valid make of it: sorted, jumbled (and
 * which columns) or invalid.
 *
 * Usage: kel_check FILE.mtx
 * Exit status: 0 for a valid pattern (sorted or jumbled), 1 for an invalid
 * one, 2 when the file cannot be read.
 */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kel.h"

typedef struct {
    int64_t n_row;
    int64_t n_col;
    int64_t nz;
    int64_t *col_start; /* n_col + 1 entries */
    int64_t *row_index; /* nz entries, 0-based, in file order per column */
} pattern;

static const char *status_text(int64_t status) {
    switch (status) {
        case KEL_STATUS_OK:
            return "valid, every column sorted";
        case KEL_STATUS_OK_BUT_JUMBLED:
            return "valid but jumbled (some column unsorted or repeating "
                   "a row)";
        case KEL_STATUS_INVALID_MATRIX:
            return "invalid";
        default:
            return "unexpected status";
    }
}

/* Reads the next line that is not a comment; returns 0 at end of file. */
static int next_line(FILE *f, char *line, size_t size) {
    while (fgets(line, (int)size, f) != NULL) {
        if (line[0] != '%' && strspn(line, " \t\r\n") != strlen(line)) {
            return 1;
        }
    }
    return 0;
}

/* Returns NULL on success, or what went wrong. */
static const char *read_pattern(const char *path, pattern *a) {
    char line[1024];
    char object[64], format[64];
    int64_t k, *row = NULL, *col = NULL, *fill = NULL;
    FILE *f = fopen(path, "r");
    const char *error = NULL;
    memset(a, 0, sizeof *a);
    if (f == NULL) return "cannot open the file";
    if (fgets(line, sizeof line, f) == NULL ||
        sscanf(line, "%%%%MatrixMarket %63s %63s", object, format) != 2 ||
        strcmp(object, "matrix") != 0 || strcmp(format, "coordinate") != 0) {
        fclose(f);
        return "not a Matrix Market coordinate matrix";
    }
    if (!next_line(f, line, sizeof line) ||
        sscanf(line, "%" SCNd64 " %" SCNd64 " %" SCNd64, &a->n_row, &a->n_col,
               &a->nz) != 3 ||
        a->n_row < 0 || a->n_col < 0 || a->nz < 0) {
        fclose(f);
        return "bad size line";
    }
    row = malloc(((size_t)a->nz + 1) * sizeof *row);
    col = malloc(((size_t)a->nz + 1) * sizeof *col);
    a->col_start = calloc((size_t)a->n_col + 1, sizeof *a->col_start);
    a->row_index = malloc(((size_t)a->nz + 1) * sizeof *a->row_index);
    fill = malloc(((size_t)a->n_col + 1) * sizeof *fill);
    if (!row || !col || !a->col_start || !a->row_index || !fill) {
        error = "out of memory";
        goto done;
    }
    for (k = 0; k < a->nz; k++) {
        if (!next_line(f, line, sizeof line) ||
            sscanf(line, "%" SCNd64 " %" SCNd64, &row[k], &col[k]) != 2) {
            error = "fewer entries than the size line announces";
            goto done;
        }
        /* A row number out of range is kept for kel_valid to judge; a
         * column number out of range has no column to go into. */
        row[k]--;
        col[k]--;
        if (col[k] < 0 || col[k] >= a->n_col) {
            error = "column number out of range";
            goto done;
        }
        a->col_start[col[k] + 1]++;
    }
    for (k = 0; k < a->n_col; k++) a->col_start[k + 1] += a->col_start[k];
    memcpy(fill, a->col_start, ((size_t)a->n_col + 1) * sizeof *fill);
    for (k = 0; k < a->nz; k++) a->row_index[fill[col[k]]++] = row[k];
done:
    free(row);
    free(col);
    free(fill);
    fclose(f);
    return error;
}

/* The 32-bit family on a copy of the pattern, or 0 when it does not fit. */
static int valid_32(const pattern *a, int32_t *status) {
    int32_t *col_start, *row_index;
    int64_t k;
    if (a->n_row > INT32_MAX || a->n_col >= INT32_MAX || a->nz > INT32_MAX) {
        return 0;
    }
    col_start = malloc(((size_t)a->n_col + 1) * sizeof *col_start);
    row_index = malloc(((size_t)a->nz + 1) * sizeof *row_index);
    if (col_start == NULL || row_index == NULL) {
        free(col_start);
        free(row_index);
        return 0;
    }
    for (k = 0; k <= a->n_col; k++) col_start[k] = (int32_t)a->col_start[k];
    for (k = 0; k < a->nz; k++) {
        /* Out-of-range rows stay out of range after narrowing. */
        int64_t i = a->row_index[k];
        row_index[k] = i < INT32_MIN   ? INT32_MIN
                       : i > INT32_MAX ? INT32_MAX
                                       : (int32_t)i;
    }
    *status =
        kel_valid((int32_t)a->n_row, (int32_t)a->n_col, col_start, row_index);
    free(col_start);
    free(row_index);
    return 1;
}

int main(int argc, char **argv) {
    pattern a;
    const char *error;
    int64_t status, j, shown = 0;
    int32_t status_32;
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE.mtx\n", argv[0]);
        return 2;
    }
    error = read_pattern(argv[1], &a);
    if (error != NULL) {
        fprintf(stderr, "%s: %s\n", argv[1], error);
        free(a.col_start);
        free(a.row_index);
        return 2;
    }
    printf("%s: %" PRId64 "-by-%" PRId64 " pattern, %" PRId64 " entries\n",
           argv[1], a.n_row, a.n_col, a.nz);
    status = kel_l_valid(a.n_row, a.n_col, a.col_start, a.row_index);
    printf("  kel_l_valid: %s\n", status_text(status));
    if (valid_32(&a, &status_32)) {
        printf("  kel_valid:   %s\n", status_text(status_32));
    }
    if (status == KEL_STATUS_OK_BUT_JUMBLED) {
        /* Each column on its own is a one-column pattern. */
        printf("  jumbled columns (from 0):");
        for (j = 0; j < a.n_col; j++) {
            int64_t one[2];
            one[0] = 0;
            one[1] = a.col_start[j + 1] - a.col_start[j];
            if (kel_l_valid(a.n_row, 1, one, a.row_index + a.col_start[j]) ==
                KEL_STATUS_OK_BUT_JUMBLED) {
                if (shown++ < 20) printf(" %" PRId64, j);
            }
        }
        if (shown > 20) printf(" ... (%" PRId64 " in all)", shown);
        printf("\n");
    }
    free(a.col_start);
    free(a.row_index);
    return status == KEL_STATUS_INVALID_MATRIX ? 1 : 0;
}
