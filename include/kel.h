/*
 * kel.h - the public C interface of kel, a fill-reducing ordering library
 * (approximate minimum degree on the pattern of A + A').
 *
 * This header is the manual. It is valid C99 and C++ and needs only
 * <stddef.h> and <stdint.h>.
 *
 * Quick start
 * -----------
 *     int32_t perm[N];
 *     double info[KEL_INFO_SIZE];
 *     int32_t status = kel_order(n, col_start, row_index, perm, NULL, info);
 *     if (status >= KEL_STATUS_OK) { ... factorise A(perm, perm) ... }
 *
 * Index families
 * --------------
 * Every routine exists twice. The 32-bit family (kel_order, kel_valid, ...)
 * takes and returns int32_t indices; the 64-bit family (kel_l_order,
 * kel_l_valid, ..., and the two internal stages kel_l1, kel_l2) takes int64_t.
 * The two behave identically apart from that width and the size limits that
 * follow from it. Byte counts and the count returned by kel_aat are uint64_t
 * in both families; control and info arrays are doubles in both.
 *
 * The pattern
 * -----------
 * An n-by-n matrix A is passed by its nonzero pattern in compressed-column
 * form, without values: col_start has n+1 entries, col_start[0] = 0, and
 * column j owns row_index[col_start[j]] .. row_index[col_start[j+1] - 1],
 * row numbers counted from 0. Columns may be unsorted or hold a row twice
 * ("jumbled"); such input is accepted and cleaned first. The library never
 * writes col_start or row_index.
 *
 * The permutation convention
 * --------------------------
 * perm is new-to-old: perm[k] = i places row and column i of A at position k,
 * so that A(perm, perm) is the matrix to factorise. Its inverse is
 * inv[perm[k]] = k. The ordering is computed for the pattern of A + A' with
 * its diagonal removed, so unsymmetric patterns are accepted.
 *
 * Memory and threads
 * ------------------
 * The library keeps no state. Only the orderings (kel_order, kel_l_order,
 * kel_order_parallel, kel_l_order_parallel) allocate, with the C runtime's
 * malloc, and they release every block before they return; every other
 * routine works in the caller's arrays. Only the parallel orderings start
 * threads, and none outlives the call. Calls may run concurrently on any
 * threads as long as no array one of them writes is used by another; input
 * arrays, which are only read, may be shared.
 */
#ifndef KEL_H
#define KEL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* KEL_API marks the exported names. Everything else in the library is
 * hidden, and the shared library exports exactly what this header declares. */
#if defined(KEL_BUILDING_LIBRARY) && defined(__GNUC__)
#define KEL_API __attribute__((visibility("default")))
#else
#define KEL_API
#endif

/* ---- Version ------------------------------------------------------------
 * MAJOR changes on a breaking change of the interface, MINOR on a new
 * capability, RELEASE (the sub-version) on a fix. The reports print
 * "version MAJOR.MINOR.RELEASE, DATE". */
#define KEL_VERSION_MAJOR 2
#define KEL_VERSION_MINOR 2
#define KEL_VERSION_RELEASE 0
#define KEL_SUB_VERSION KEL_VERSION_RELEASE
#define KEL_DATE "May 31, 2007"
#define KEL_VERSION_CODE(major, minor) ((major) * 1000 + (minor))
#define KEL_VERSION KEL_VERSION_CODE(KEL_VERSION_MAJOR, KEL_VERSION_MINOR)

/* ---- Status codes -------------------------------------------------------
 * Returned by kel_order / kel_l_order (and mirrored in info[KEL_INFO_STATUS])
 * and by kel_valid / kel_l_valid, which never report OUT_OF_MEMORY. */
#define KEL_STATUS_OK 0              /* success, input sorted, no duplicates */
#define KEL_STATUS_OK_BUT_JUMBLED 1  /* success, some column unsorted or
                                        holding a row number twice */
#define KEL_STATUS_OUT_OF_MEMORY (-1) /* a size limit was exceeded or an
                                         allocation failed */
#define KEL_STATUS_INVALID_MATRIX (-2) /* a null array, a negative dimension
                                          or a malformed pattern */

/* ---- Control array ------------------------------------------------------
 * KEL_CONTROL_SIZE doubles, read only; a null control array behaves exactly
 * like one filled by kel_defaults. */
#define KEL_CONTROL_SIZE 5
/* A row of A + A' is dense, ordered last, when its count of off-diagonal
 * entries exceeds min(n, max(16, trunc(control[0] * sqrt(n)))); a negative
 * value means n - 2 in place of that product. */
#define KEL_CONTROL_DENSE_ROW 0
/* Aggressive absorption is on unless the value equals 0.0 (NaN means on). */
#define KEL_CONTROL_AGGRESSIVE_ABSORPTION 1
/* Entries 2 to 4 are reserved and never read. */
#define KEL_DEFAULT_DENSE_ROW 10.0
#define KEL_DEFAULT_AGGRESSIVE_ABSORPTION 1.0

/* ---- Info array ---------------------------------------------------------
 * KEL_INFO_SIZE doubles, written; null means no statistics (the ordering is
 * the same). -1 marks an entry as not computed. Entries 9 to 13 predict a
 * later factorisation of A(P,P) + A(P,P)': slight upper bounds without dense
 * rows, looser with them. Entries 14 to 19 are reserved and hold -1. */
#define KEL_INFO_SIZE 20
#define KEL_INFO_STATUS 0           /* status code of the call */
#define KEL_INFO_DIMENSION 1        /* n */
#define KEL_INFO_NONZEROS 2         /* nz; for jumbled input, distinct entries */
#define KEL_INFO_SYMMETRY 3         /* pattern symmetry, 0 to 1 */
#define KEL_INFO_DIAGONAL 4         /* entries on the diagonal */
#define KEL_INFO_PATTERN_NONZEROS 5 /* off-diagonal entries of A + A' */
#define KEL_INFO_DENSE 6            /* rows/columns treated as dense */
#define KEL_INFO_MEMORY 7           /* bytes allocated by the ordering */
#define KEL_INFO_COMPACTIONS 8      /* compactions of the engine's pool */
#define KEL_INFO_L_NONZEROS 9       /* nonzeros of L, diagonal excluded */
#define KEL_INFO_DIVIDES 10         /* divides of LDL' or LU */
#define KEL_INFO_MULSUB_LDL 11      /* multiply-subtract pairs of LDL' */
#define KEL_INFO_MULSUB_LU 12       /* multiply-subtract pairs of LU */
#define KEL_INFO_MAX_COLUMN 13      /* largest column of L, diagonal included */

/* ---- The ordering -------------------------------------------------------
 * kel_order computes a fill-reducing permutation of the n-by-n pattern
 * (col_start, row_index) and writes it into perm (n entries, new-to-old).
 *   control: KEL_CONTROL_SIZE doubles or NULL (defaults).
 *   info:    KEL_INFO_SIZE doubles or NULL; receives the statistics and the
 *            status, and -1 in every entry not computed.
 * Returns KEL_STATUS_OK or KEL_STATUS_OK_BUT_JUMBLED on success (perm holds
 * the permutation), KEL_STATUS_INVALID_MATRIX for a null array, n < 0 or a
 * malformed pattern (perm untouched), KEL_STATUS_OUT_OF_MEMORY when a size
 * limit is exceeded or an allocation fails (perm untouched, or holding
 * scratch values when the failure comes after the pattern was counted).
 * n = 0 succeeds at once without reading col_start. */
KEL_API int32_t kel_order(int32_t n, const int32_t col_start[],
                          const int32_t row_index[], int32_t perm[],
                          const double control[], double info[]);
KEL_API int64_t kel_l_order(int64_t n, const int64_t col_start[],
                            const int64_t row_index[], int64_t perm[],
                            const double control[], double info[]);

/* ---- The parallel ordering ----------------------------------------------
 * kel_order_parallel computes a fill-reducing permutation of the n-by-n
 * pattern (col_start, row_index), as kel_order does, on several threads, and
 * writes it into perm (n entries, new-to-old). It is meant for large
 * matrices from 2D and 3D meshes, which one core orders slowly.
 * A matrix of more than grain rows is cut by recursive bisection into pieces
 * of at most grain rows and the separators between them; each cut starts as
 * one level of a breadth-first search, near the middle of the domain it
 * cuts, and is then made smaller by moving its rows to either side where
 * that pulls fewer rows of the other side into it (no side growing beyond
 * 60% of the domain, or beyond what the level left it). Where the rows to
 * dissect (those neither dense nor empty) number at most 262,144, a domain
 * of at most 131,072 rows is also cut by the multilevel method: its graph
 * is coarsened by matching rows along their heaviest edges to a few
 * hundred, the coarsest graph cut, and the cut carried back and refined by
 * the same moves, weighted, on every level; the smaller of its cut and the
 * level's is kept.
 * The interior of every piece is ordered by approximate minimum degree on its
 * own, concurrently with the others, with the separator rows around it held
 * back; the separator rows are then ordered last by the same method, next to
 * the elements the pieces left. A domain is left whole where a cut would
 * cost fill rather than save it: where the thinnest level near the middle
 * holds more than a 32nd of the domain (random and small-world graphs; the
 * moves above never turn such a domain into a cut one, and only a
 * multilevel cut of at most a 32nd of a domain below the first does), or
 * where the domain is more than 16 times longer than the cut is wide (bands,
 * strips). The whole matrix's first cut may also hold up to 2 m^(2/3) of
 * its m rows to dissect, when m is 8192 or more (the plane through a
 * solid below 2^18 rows, more than a 32nd of it). Every cut, every choice
 * and every sum depends on the pattern alone, so the permutation and every
 * entry of info are the same for any number of threads and on every run. They differ from kel_order's (on 2D
 * and 3D meshes the separators coming last usually lower the fill) and
 * predict the factor of the ordering returned, as kel_order's do.
 *   control: KEL_CONTROL_SIZE doubles or NULL (defaults), as for kel_order.
 *   info:    KEL_INFO_SIZE doubles or NULL; the same entries as kel_order's.
 *   threads: threads to run on, the caller's included; 0 or less, or more
 *            than the processors the process may use (those of its
 *            affinity mask, within its control group's CPU quota): one per
 *            usable processor.
 *            Threads that cannot be started leave the work to the others,
 *            with the same result.
 *   grain:   the most rows a piece may have; 0 or less: KEL_DEFAULT_GRAIN.
 *            A matrix of fewer than 4 x grain rows (too few pieces to keep
 *            even four threads busy) is not cut at all, and neither is one
 *            whose first cut from the levels is refused: the result is then
 *            kel_order's exactly, memory entry included.
 * The grain is an argument of its own, not a control entry, so that the
 * control array, its defaults and the kel_control report stay exactly as
 * kel_order knows them.
 * Returns what kel_order returns, in the same cases and with perm left as
 * kel_order leaves it: KEL_STATUS_OK or KEL_STATUS_OK_BUT_JUMBLED on success,
 * KEL_STATUS_INVALID_MATRIX for a null array, n < 0 or a malformed pattern,
 * KEL_STATUS_OUT_OF_MEMORY when a size limit is exceeded or an allocation
 * fails. The input rules are kel_order's; n = 0 succeeds at once.
 * Memory: info[KEL_INFO_MEMORY] counts every block the routine allocates:
 * kel_order's, and for a matrix it cuts the pieces' graphs and state:
 * about 11 entries per row of a piece or of its boundary and 1.2 per entry
 * of the pieces' lists, some 11n + 1.2 nnz(A + A') entries in all when the
 * boundaries are small (about twice kel_order's figure). A matrix whose
 * rows to dissect are few enough for the multilevel cuts gets one block as
 * its first cut from the levels is taken, their scratch of some 14n +
 * 1.25 nnz(A + A') entries (more where the rows have many neighbours,
 * within 1.4 times kel_order's figure), which then holds the pieces too,
 * or is released before a larger block for them is obtained, once the cuts
 * are known. Every block is released before the call returns.
 * Threads: the C runtime's own, started as the call begins where the
 * matrix has at least 4 x grain rows (the checks and the count of A + A'
 * already run on them) and never otherwise; none outlives the call. */
#define KEL_DEFAULT_GRAIN 8192
KEL_API int32_t kel_order_parallel(int32_t n, const int32_t col_start[],
                                   const int32_t row_index[], int32_t perm[],
                                   const double control[], double info[],
                                   int threads, int32_t grain);
KEL_API int64_t kel_l_order_parallel(int64_t n, const int64_t col_start[],
                                     const int64_t row_index[],
                                     int64_t perm[], const double control[],
                                     double info[], int threads,
                                     int64_t grain);

/* Fills control (KEL_CONTROL_SIZE doubles) with the defaults: 10.0, 1.0 and
 * 0.0 in the reserved entries. A null pointer is ignored. kel_l_defaults is
 * the same routine. */
KEL_API void kel_defaults(double control[]);
KEL_API void kel_l_defaults(double control[]);

/* ---- Reports ------------------------------------------------------------
 * Print the control settings or the statistics on standard output with the
 * C runtime's printf. A null array prints the defaults (control) or only the
 * heading (info). kel_l_control prints 8 as the integer size, kel_control 4. */
KEL_API void kel_control(const double control[]);
KEL_API void kel_l_control(const double control[]);
KEL_API void kel_info(const double info[]);
KEL_API void kel_l_info(const double info[]);

/* ---- Validation ---------------------------------------------------------
 * Classifies an n_row-by-n_col pattern (rectangular allowed) as
 * KEL_STATUS_OK (well formed, every column strictly increasing),
 * KEL_STATUS_OK_BUT_JUMBLED (well formed, some column unsorted or repeating a
 * row) or KEL_STATUS_INVALID_MATRIX (negative dimension, null array,
 * col_start[0] != 0, decreasing col_start, or a row number outside
 * 0..n_row-1). Reads only; entries of row_index from col_start[n_col] on are
 * never read. */
KEL_API int32_t kel_valid(int32_t n_row, int32_t n_col,
                          const int32_t col_start[], const int32_t row_index[]);
KEL_API int64_t kel_l_valid(int64_t n_row, int64_t n_col,
                            const int64_t col_start[],
                            const int64_t row_index[]);

/* ---- Stages of the ordering ---------------------------------------------
 * The routines below are the stages kel_order runs. They check nothing,
 * allocate nothing and rely on the preconditions stated for each; call them
 * directly only to reuse a stage. */

/* Transpose with duplicate removal: from a valid (possibly jumbled) n-by-n
 * pattern, writes R = A' with sorted, duplicate-free columns into out_start
 * (n+1 entries; out_start[n] is the count of distinct entries) and out_index
 * (at least that many entries). count and flag are n-entry scratch. */
KEL_API void kel_preprocess(int32_t n, const int32_t col_start[],
                            const int32_t row_index[], int32_t out_start[],
                            int32_t out_index[], int32_t count[],
                            int32_t flag[]);
KEL_API void kel_l_preprocess(int64_t n, const int64_t col_start[],
                              const int64_t row_index[], int64_t out_start[],
                              int64_t out_index[], int64_t count[],
                              int64_t flag[]);

/* Pattern statistics: for a sorted, duplicate-free pattern, writes into
 * length[k] the off-diagonal count of column k of A + A' and returns their
 * sum. scan_pos is n-entry scratch. When info is not null it is reset to -1
 * and receives status 0, n, nz, symmetry, diagonal count and the sum. */
KEL_API uint64_t kel_aat(int32_t n, const int32_t col_start[],
                         const int32_t row_index[], int32_t length[],
                         int32_t scan_pos[], double info[]);
KEL_API uint64_t kel_l_aat(int64_t n, const int64_t col_start[],
                           const int64_t row_index[], int64_t length[],
                           int64_t scan_pos[], double info[]);

/* Graph construction and elimination: lays the lists of A + A' out in work
 * (work_size entries, at least 6n plus the sum of length; kel_order gives
 * 7n + sum + sum/5) and runs the engine. The pattern must be sorted and
 * duplicate-free and length as kel_aat computed it; length is overwritten.
 * perm receives the permutation, inverse_perm its inverse. */
KEL_API void kel_1(int32_t n, const int32_t col_start[],
                   const int32_t row_index[], int32_t perm[],
                   int32_t inverse_perm[], int32_t length[], int32_t work_size,
                   int32_t work[], const double control[], double info[]);
KEL_API void kel_l1(int64_t n, const int64_t col_start[],
                    const int64_t row_index[], int64_t perm[],
                    int64_t inverse_perm[], int64_t length[],
                    int64_t work_size, int64_t work[], const double control[],
                    double info[]);

/* The elimination engine on a quotient graph whose adjacency lists lie in
 * pool[start[i] .. start[i] + length[i] - 1] (symmetric, no self loops,
 * packed in pool[0 .. pool_free-1]); pool_size - pool_free must be at least
 * n. On return prev holds the permutation and next its inverse; weight,
 * head, elem_count, mark and start hold the assembly tree (see the
 * documentation). Every other array is scratch. */
KEL_API void kel_2(int32_t n, int32_t start[], int32_t pool[],
                   int32_t length[], int32_t pool_size, int32_t pool_free,
                   int32_t weight[], int32_t next[], int32_t prev[],
                   int32_t head[], int32_t elem_count[], int32_t degree[],
                   int32_t mark[], const double control[], double info[]);
KEL_API void kel_l2(int64_t n, int64_t start[], int64_t pool[],
                    int64_t length[], int64_t pool_size, int64_t pool_free,
                    int64_t weight[], int64_t next[], int64_t prev[],
                    int64_t head[], int64_t elem_count[], int64_t degree[],
                    int64_t mark[], const double control[], double info[]);

/* ---- Postorder of a forest ----------------------------------------------
 * Numbers the nodes with weight > 0 in depth-first postorder, trees in
 * ascending order of their root, and among the children of a node the one
 * with the largest front_size last (ties: the highest index). parent[i] is
 * -1 for a root. order[i] receives the number, -1 for nodes not numbered.
 * child, sibling and stack are n-entry scratch; no recursion is used.
 * Returns the count of nodes numbered. */
KEL_API int32_t kel_postorder(int32_t n, const int32_t parent[],
                              const int32_t weight[],
                              const int32_t front_size[], int32_t order[],
                              int32_t child[], int32_t sibling[],
                              int32_t stack[]);
KEL_API int64_t kel_l_postorder(int64_t n, const int64_t parent[],
                                const int64_t weight[],
                                const int64_t front_size[], int64_t order[],
                                int64_t child[], int64_t sibling[],
                                int64_t stack[]);

/* Numbers the subtree of root from k on, using the child lists built by
 * kel_postorder (child entries of expanded nodes become -1); returns the
 * next free number. */
KEL_API int32_t kel_post_tree(int32_t root, int32_t k, int32_t child[],
                              const int32_t sibling[], int32_t order[],
                              int32_t stack[]);
KEL_API int64_t kel_l_post_tree(int64_t root, int64_t k, int64_t child[],
                                const int64_t sibling[], int64_t order[],
                                int64_t stack[]);

/* ---- Exported variables -------------------------------------------------
 * Initialised to the C runtime's malloc, free, realloc and calloc, and
 * kel_printf to NULL. The library never reads them: the orderings always use
 * malloc and free, and the reports always print with printf. */
KEL_API extern void *(*kel_malloc)(size_t);
KEL_API extern void (*kel_free)(void *);
KEL_API extern void *(*kel_realloc)(void *, size_t);
KEL_API extern void *(*kel_calloc)(size_t, size_t);
KEL_API extern int (*kel_printf)(const char *, ...);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KEL_H */
