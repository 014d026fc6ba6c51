// fuzz_order.cpp - fuzz target for kel_order and kel_l_order, and for their
// parallel forms: any pattern, dimension, control array (NaN and infinities
// included) and choice of null arguments. Besides surviving, every call must
// give the status the rules predict, leave perm untouched when it refuses
// the input, and on success return a permutation with consistent
// statistics; the two families must agree, a null info array must not
// change the ordering, and a jumbled pattern must be ordered exactly like
// its sorted transpose. The parallel forms run with a grain small enough to
// cut the pattern, on two team sizes: they must refuse what kel_order
// refuses with the same statistics, agree with each other and across the
// families, and predict the factor of the ordering they return.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzz_check.hpp"
#include "fuzz_input.hpp"
#include "kel.h"
#include "support/c_family.hpp"
#include "symbolic.hpp"

namespace {

using kel_fuzz::exact_array;
using kel_fuzz::null_arg;
using kel_fuzz::pattern_case;

constexpr double info_junk = 777.0;  // what info holds before a call

// threads 0: kel_order itself; otherwise its parallel form on that many
// threads with the given grain.
struct routine {
    int threads = 0;
    int64_t grain = 0;
};

template <class Index>
Index order_c(Index n, const Index* cs, const Index* ri, Index* p,
              const double* control, double* info, routine r) {
    if (r.threads == 0) return kel_test::c_order(n, cs, ri, p, control, info);
    return kel_test::c_order_parallel(n, cs, ri, p, control, info, r.threads,
                                      r.grain);
}

// The family constant L: the largest entry count whose byte count fits in
// an unsigned 64-bit integer.
template <class Index>
constexpr uint64_t entry_limit = UINT64_MAX / sizeof(Index);

struct outcome {
    int64_t status = 0;
    std::vector<int64_t> perm;
    bool perm_untouched = true;
    double info[KEL_INFO_SIZE];
};

enum class control_use { as_decoded, null, defaults };

template <class Index>
outcome run(const pattern_case& c, bool with_info, control_use how,
            routine r = {}) {
    constexpr Index sentinel = static_cast<Index>(0x5A5A5A5A);
    exact_array<Index> col_start(c.col_start);
    exact_array<Index> row_index(c.row_index);
    exact_array<Index> perm(c.n > 0 ? static_cast<size_t>(c.n) : 0);
    for (size_t k = 0; k < perm.size(); ++k) perm[k] = sentinel;

    double control[KEL_CONTROL_SIZE];
    const double* control_arg = nullptr;
    if (how == control_use::defaults) {
        kel_defaults(control);
        control_arg = control;
    } else if (how == control_use::as_decoded && c.control_given) {
        memcpy(control, c.control, sizeof control);
        control_arg = control;
    }

    outcome out;
    for (double& v : out.info) v = info_junk;
    const null_arg nulled = c.null_argument();
    out.status =
        order_c(static_cast<Index>(c.n),
                nulled == null_arg::col_start ? nullptr : col_start.data(),
                nulled == null_arg::row_index ? nullptr : row_index.data(),
                nulled == null_arg::perm ? nullptr : perm.data(), control_arg,
                with_info ? out.info : nullptr, r);

    // The caller's pattern and control are never written.
    for (size_t k = 0; k < col_start.size(); ++k)
        KEL_FUZZ_CHECK(col_start[k] == static_cast<Index>(c.col_start[k]));
    for (size_t k = 0; k < row_index.size(); ++k)
        KEL_FUZZ_CHECK(row_index[k] == static_cast<Index>(c.row_index[k]));
    if (control_arg == control && how == control_use::as_decoded)
        KEL_FUZZ_CHECK(memcmp(control, c.control, sizeof control) == 0);
    if (!with_info)
        for (double v : out.info) KEL_FUZZ_CHECK(v == info_junk);

    out.perm.assign(perm.data(), perm.data() + perm.size());
    for (size_t k = 0; k < perm.size(); ++k)
        if (perm[k] != sentinel) out.perm_untouched = false;
    return out;
}

// The status the rules give, in the order the driver checks them.
template <class Index>
int64_t expected_status(const pattern_case& c) {
    if (c.null_argument() != null_arg::none || c.n < 0)
        return KEL_STATUS_INVALID_MATRIX;
    if (c.n == 0) return KEL_STATUS_OK;
    const int64_t nz = c.col_start[static_cast<size_t>(c.n)];
    if (nz < 0) return KEL_STATUS_INVALID_MATRIX;
    if (static_cast<uint64_t>(nz) >= entry_limit<Index>)
        return KEL_STATUS_OUT_OF_MEMORY;
    return kel_fuzz::reference_valid(c.n, c.n, c.col_start, c.row_index);
}

// Everything that must hold for one call of the family of Index.
template <class Index>
void check(const pattern_case& c, const outcome& out, bool with_info) {
    KEL_FUZZ_CHECK(kel_fuzz::is_status(out.status));
    KEL_FUZZ_CHECK(out.status == expected_status<Index>(c));
    const double* info = out.info;
    if (with_info) {
        KEL_FUZZ_CHECK(info[KEL_INFO_STATUS] ==
                       static_cast<double>(out.status));
        KEL_FUZZ_CHECK(info[KEL_INFO_DIMENSION] == static_cast<double>(c.n));
        for (int k = 14; k < KEL_INFO_SIZE; ++k) KEL_FUZZ_CHECK(info[k] == -1);
    }

    const bool ordered = out.status >= 0 && c.n > 0;
    if (!ordered) {
        // Refused before anything was counted, or nothing to order: perm
        // and the statistics are left alone.
        KEL_FUZZ_CHECK(out.perm_untouched);
        if (!with_info) return;
        const bool nz_read = c.null_argument() == null_arg::none && c.n > 0;
        const double nz_entry =
            nz_read ? static_cast<double>(c.col_start[static_cast<size_t>(c.n)])
                    : -1.0;
        KEL_FUZZ_CHECK(info[KEL_INFO_NONZEROS] == nz_entry);
        for (int k = 3; k < 14; ++k) KEL_FUZZ_CHECK(info[k] == -1);
        return;
    }

    const int64_t n = c.n;
    KEL_FUZZ_CHECK(kel_fuzz::is_permutation(out.perm.data(), n));
    if (!with_info) return;

    const kel_fuzz::pattern_figures f =
        kel_fuzz::reference_figures(n, c.col_start, c.row_index);
    KEL_FUZZ_CHECK(info[KEL_INFO_NONZEROS] == static_cast<double>(f.distinct));
    KEL_FUZZ_CHECK(info[KEL_INFO_SYMMETRY] == f.symmetry);
    KEL_FUZZ_CHECK(info[KEL_INFO_DIAGONAL] == static_cast<double>(f.diagonal));
    KEL_FUZZ_CHECK(info[KEL_INFO_PATTERN_NONZEROS] ==
                   static_cast<double>(f.pattern_nz));

    // Memory: length and inverse_perm, the transpose for jumbled input,
    // and the workspace of pattern_nz + pattern_nz / 5 + 7n entries.
    const int64_t nz = c.col_start[static_cast<size_t>(n)];
    double m = (0.0 + static_cast<double>(n)) + static_cast<double>(n);
    if (out.status == KEL_STATUS_OK_BUT_JUMBLED)
        m = (m + static_cast<double>(n + 1)) +
            static_cast<double>(nz > 1 ? nz : 1);
    m += static_cast<double>(f.pattern_nz + f.pattern_nz / 5 + 7 * n);
    KEL_FUZZ_CHECK(info[KEL_INFO_MEMORY] ==
                   m * static_cast<double>(sizeof(Index)));

    const double nd = static_cast<double>(n);
    KEL_FUZZ_CHECK(info[KEL_INFO_DENSE] >= 0 && info[KEL_INFO_DENSE] <= nd);
    KEL_FUZZ_CHECK(info[KEL_INFO_COMPACTIONS] >= 0);
    KEL_FUZZ_CHECK(info[KEL_INFO_L_NONZEROS] == info[KEL_INFO_DIVIDES]);
    KEL_FUZZ_CHECK(info[KEL_INFO_L_NONZEROS] >= 0 &&
                   info[KEL_INFO_L_NONZEROS] <= nd * (nd - 1) / 2);
    KEL_FUZZ_CHECK(info[KEL_INFO_MULSUB_LDL] >= 0);
    KEL_FUZZ_CHECK(info[KEL_INFO_MULSUB_LU] >= 0);
    KEL_FUZZ_CHECK(info[KEL_INFO_MAX_COLUMN] >= 1 &&
                   info[KEL_INFO_MAX_COLUMN] <= nd);

    // The predictions bound the factor that the permutation really gives.
    const kel_tools::FillStats exact = kel_tools::exact_fill(
        n, c.col_start.data(), c.row_index.data(), out.perm.data());
    KEL_FUZZ_CHECK(info[KEL_INFO_L_NONZEROS] >= exact.l_nonzeros);
    KEL_FUZZ_CHECK(info[KEL_INFO_MAX_COLUMN] >= exact.max_column);
}

bool same_info_except(const double* a, const double* b, int skip1, int skip2) {
    for (int k = 0; k < KEL_INFO_SIZE; ++k) {
        if (k == skip1 || k == skip2) continue;
        // NaN never arises in a statistic, so plain comparison suffices.
        if (a[k] != b[k]) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kel_fuzz::decode_limits limits;
    limits.keep_huge_nz = true;
    const pattern_case c = kel_fuzz::decode_pattern(data, size, limits, false);
    const bool with_info = c.info_given();

    const outcome wide = run<int64_t>(c, with_info, control_use::as_decoded);
    check<int64_t>(c, wide, with_info);

    if (c.fits_32()) {
        const outcome narrow =
            run<int32_t>(c, with_info, control_use::as_decoded);
        check<int32_t>(c, narrow, with_info);
        KEL_FUZZ_CHECK(narrow.status == wide.status);
        KEL_FUZZ_CHECK(narrow.perm == wide.perm);
        if (with_info) {
            KEL_FUZZ_CHECK(
                same_info_except(narrow.info, wide.info, KEL_INFO_MEMORY, -1));
            KEL_FUZZ_CHECK(wide.info[KEL_INFO_MEMORY] ==
                               2 * narrow.info[KEL_INFO_MEMORY] ||
                           wide.info[KEL_INFO_MEMORY] == -1);
        }
    }

    // The parallel forms, cutting every pattern of eight rows and more into
    // pieces of an eighth; below that they are kel_order itself.
    const int64_t grain = c.n >= 8 ? c.n / 8 : 0;
    const outcome par = run<int64_t>(c, with_info, control_use::as_decoded,
                                     routine{2, grain});
    KEL_FUZZ_CHECK(par.status == wide.status);
    KEL_FUZZ_CHECK(par.perm_untouched == wide.perm_untouched);
    if (with_info) {
        // Refusals and uncut patterns are kel_order's to the last entry; a
        // cut pattern shares its counts of the input.
        const bool cut = wide.status >= 0 && c.n >= 8;
        if (!cut) KEL_FUZZ_CHECK(same_info_except(par.info, wide.info, -1, -1));
        for (int k = 0; k < 6; ++k) KEL_FUZZ_CHECK(par.info[k] == wide.info[k]);
        for (int k = 14; k < KEL_INFO_SIZE; ++k)
            KEL_FUZZ_CHECK(par.info[k] == -1);
    }
    if (par.status >= 0 && c.n > 0) {
        KEL_FUZZ_CHECK(kel_fuzz::is_permutation(par.perm.data(), c.n));
        if (c.n < 8) KEL_FUZZ_CHECK(par.perm == wide.perm);
        if (with_info) {
            const kel_tools::FillStats exact = kel_tools::exact_fill(
                c.n, c.col_start.data(), c.row_index.data(), par.perm.data());
            KEL_FUZZ_CHECK(par.info[KEL_INFO_L_NONZEROS] >= exact.l_nonzeros);
            KEL_FUZZ_CHECK(par.info[KEL_INFO_MAX_COLUMN] >= exact.max_column);
            KEL_FUZZ_CHECK(par.info[KEL_INFO_L_NONZEROS] ==
                           par.info[KEL_INFO_DIVIDES]);
        }
        const outcome team = run<int64_t>(c, with_info, control_use::as_decoded,
                                          routine{5, grain});
        KEL_FUZZ_CHECK(team.status == par.status);
        KEL_FUZZ_CHECK(team.perm == par.perm);
        if (with_info)
            KEL_FUZZ_CHECK(same_info_except(team.info, par.info, -1, -1));
        if (c.fits_32()) {
            const outcome narrow = run<int32_t>(
                c, with_info, control_use::as_decoded, routine{3, grain});
            KEL_FUZZ_CHECK(narrow.status == par.status);
            KEL_FUZZ_CHECK(narrow.perm == par.perm);
            if (with_info)
                KEL_FUZZ_CHECK(same_info_except(narrow.info, par.info,
                                                KEL_INFO_MEMORY, -1));
        }
    }

    if (wide.status < 0 || c.n == 0) return 0;

    // The statistics never steer the ordering, and a null control array is
    // the defaults.
    const control_use other =
        !c.control_given ? control_use::defaults : control_use::as_decoded;
    const outcome quiet = run<int64_t>(c, !with_info, other);
    check<int64_t>(c, quiet, !with_info);
    KEL_FUZZ_CHECK(quiet.perm == wide.perm);

    // A jumbled pattern is ordered as its sorted, duplicate-free transpose.
    if (wide.status == KEL_STATUS_OK_BUT_JUMBLED) {
        const kel_fuzz::pattern_figures f =
            kel_fuzz::reference_figures(c.n, c.col_start, c.row_index);
        pattern_case t = c;
        t.col_start = f.t_start;
        t.row_index = f.t_index;
        const outcome sorted = run<int64_t>(t, true, control_use::as_decoded);
        KEL_FUZZ_CHECK(sorted.status == KEL_STATUS_OK);
        KEL_FUZZ_CHECK(sorted.perm == wide.perm);
        if (with_info)
            KEL_FUZZ_CHECK(same_info_except(sorted.info, wide.info,
                                            KEL_INFO_STATUS, KEL_INFO_MEMORY));
    }
    return 0;
}
