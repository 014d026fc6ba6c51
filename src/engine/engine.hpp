// engine.hpp - the elimination engine: the state its phases share, the
// phases, and the calls that drive them. One elimination step
// (run_steps) runs select_pivot, build_element, update_degrees,
// detect_supervariables and finalise_element (merge_and_finalise does the
// two, in one pass where it can) and, when statistics are kept,
// accumulate_statistics; eliminate_rest runs the steps to the end, writes
// the statistics and derives the permutation (order_output). kel_2 is
// initialise followed by eliminate_rest. The phases also come in a frozen
// variant (Frozen = true), in which the nodes from first_frozen on lie on
// the boundary of a piece ordered on its own: the parallel ordering orders
// each piece so (pieces.hpp) and then resumes from what the pieces left
// with eliminate_rest. Rows are classified (empty, dense, ordinary) and the
// aggressive-absorption setting read in this header only. Each phase lives
// in its own source and is instantiated there for int32_t and int64_t.
#ifndef KEL_ENGINE_HPP
#define KEL_ENGINE_HPP

#include "../internal.hpp"
#include "../stages.hpp"

namespace kel {

// The arrays an engine works in (all n entries, except pool), and the pool's
// size and first free entry. This is the one storage form the engine has:
// the caller's separate arrays. The phases are written over the storage
// form (the Arrays parameter of engine_state): any type with these members,
// each per-node one subscripted like an array, would do, so a layout that
// keeps a node's fields together can be tried without touching the phases.
template <class Index>
struct engine_arrays {
    Index n;
    Index* start;
    Index* pool;
    Index* length;
    Index pool_size;
    Index pool_free;
    Index* weight;
    Index* next;
    Index* prev;
    Index* head;
    Index* elem_count;
    Index* degree;
    Index* mark;
};

// The remainder of an unsigned division by a divisor fixed for the whole
// run, without a hardware division: with magic = floor((2^F - 1) / d) + 1
// for F twice the width, the low F bits of magic * a are the fraction
// (a mod d) / d, scaled, and their product with d, shifted down by F, is
// a mod d exactly, for every a and every d >= 1 of the width.
template <class U>
struct fixed_divisor;

template <>
struct fixed_divisor<uint32_t> {
    uint64_t magic;
    uint32_t d;  // 0 until set
    void set(uint32_t divisor) {
        d = divisor;
        magic = UINT64_MAX / divisor + 1;  // wraps to 0 for 1: all a mod 1
    }
    uint32_t mod(uint32_t a) const {
        const uint64_t fraction = magic * a;
        return static_cast<uint32_t>(
            (static_cast<unsigned __int128>(fraction) * d) >> 64);
    }
};

template <>
struct fixed_divisor<uint64_t> {
    unsigned __int128 magic;
    uint64_t d;  // 0 until set
    void set(uint64_t divisor) {
        d = divisor;
        // floor((2^128 - 1) / d) by long division, a bit at a time: once
        // per run, and without the runtime's 128-bit division routine (the
        // library depends on libc and libm alone).
        unsigned __int128 quotient = 0;
        unsigned __int128 rest = 0;  // below d, so rest * 2 + 1 fits
        for (int bit = 127; bit >= 0; bit--) {
            rest = rest * 2 + 1;
            if (rest >= divisor) {
                rest -= divisor;
                quotient |= static_cast<unsigned __int128>(1) << bit;
            }
        }
        magic = quotient + 1;  // wraps to 0 for 1: all a mod 1
    }
    uint64_t mod(uint64_t a) const {
        const unsigned __int128 fraction = magic * a;
        const uint64_t low = static_cast<uint64_t>(fraction);
        const uint64_t high = static_cast<uint64_t>(fraction >> 64);
        // The top 64 bits of the 192-bit product fraction * d.
        const unsigned __int128 carry =
            (static_cast<unsigned __int128>(low) * d) >> 64;
        return static_cast<uint64_t>(
            (static_cast<unsigned __int128>(high) * d + carry) >> 64);
    }
};

// A hash bucket of the step's pattern in the engine's own table: its key
// plus 1 (0: a free slot, so that a zeroed table is empty) and its first
// member.
template <class Index>
struct bucket_slot {
    Index tag;
    Index first;
};

// Slots of that table; a pattern of up to half as many variables is
// bucketed there, a longer one through head.
inline constexpr int bucket_slots = 512;

// The fewest nodes for which the table is used by default.
inline constexpr int64_t bucket_table_nodes = 65536;

// Everything one call of the engine works on: the caller's arrays, the
// settings, and the scalars that carry from phase to phase. It lives on the
// stack of its caller; there is no global state.
template <class Index, class Arrays = engine_arrays<Index>>
struct engine_state : Arrays {
    // Nodes from first_frozen on are frozen: they lie on the boundary of a
    // piece ordered on its own (the parallel ordering), take part in its
    // elements but are never pivots, never merged and never eliminated with
    // one. The engine of kel_order has none and never tests for them.
    Index first_frozen;

    // Settings, fixed by initialise().
    Index dense_threshold;
    bool aggressive;

    // Running scalars.
    Index dense_count;
    Index eliminated;  // matrix variables eliminated so far
    Index min_degree;  // no non-empty degree list lies below it
    Index mark_stamp;
    Index mark_limit;
    Index max_elem_degree;
    Index compactions;

    // The step's pivot and the element being built in pool[elem_first ..
    // elem_last].
    Index pivot;
    Index pivot_weight;
    Index pivot_elem_count;
    Index pivot_degree;
    Index elem_first;
    Index elem_last;

    // The hash buckets of the step's pattern, from the degree update to
    // supervariable detection. A pattern of at most bucket_slots / 2
    // variables is bucketed in the table below, which stays in the cache,
    // rather than through head (local_buckets; bucket_mask + 1 slots, a
    // power of two, bucket_shift the bits that pick a slot); a longer one
    // anchors its buckets in head as degree lists do.
    // Supervariable detection takes every bucket of the step and frees its
    // slot as it does, so the table is empty again for the next step
    // without clearing it. A variable bucketed in the table keeps its slot
    // in prev rather than its key, which the slot holds.
    // A graph of few nodes keeps head in the cache, where the table would
    // only add work: it is bucketed through head (bucket_policy 0). Tests
    // choose one way for every step (1: head, 2: the table).
    bool local_buckets;
    int bucket_policy;
    Index bucket_mask;
    int bucket_shift;
    fixed_divisor<typename family<Index>::uindex> key_divisor;  // n
    bucket_slot<Index> buckets[bucket_slots];

    // Predicted factorisation statistics, kept only when the caller wants
    // an info array filled.
    bool keep_stats;
    double max_front;
    double l_nonzeros;
    double divides;
    double mulsub_ldl;
    double mulsub_lu;
};

// A fresh state over the arrays a: every scalar zero, the front bound 1.
template <class Index>
inline engine_state<Index> attach(const engine_arrays<Index>& a,
                                  bool keep_stats) {
    engine_state<Index> s{};
    static_cast<engine_arrays<Index>&>(s) = a;
    s.keep_stats = keep_stats;
    s.max_front = 1.0;
    return s;
}

// Whether elements are absorbed aggressively; on by default. NaN != 0.0, so
// NaN turns it on.
inline bool aggressive_absorption(const double* control) {
    return control ? control[KEL_CONTROL_AGGRESSIVE_ABSORPTION] != 0.0 : true;
}

// What the engine does with a row, by its length: an empty row is
// eliminated at once, a dense one leaves the graph and is placed last, an
// ordinary one is ordered.
enum class row_kind { empty, dense, ordinary };

template <class Index>
inline row_kind classify_row(Index length, Index dense_threshold) {
    if (length == 0) return row_kind::empty;
    if (length > dense_threshold) return row_kind::dense;
    return row_kind::ordinary;
}

// An empty row, eliminated at once: an element with an empty pattern and
// front size 1, a root of the assembly tree.
template <class Arrays, class Index>
inline void encode_empty_row(const Arrays& a, Index i) {
    a.elem_count[i] = neg_code<Index>(1);
    a.start[i] = NONE;
    a.mark[i] = 0;
}

// A dense row: its list becomes dead entries and it is placed last.
template <class Arrays, class Index>
inline void encode_dense_row(const Arrays& a, Index i) {
    a.weight[i] = 0;
    a.elem_count[i] = NONE;
    a.start[i] = NONE;
}

// The dense-row threshold for n nodes under the given control array (null:
// defaults). A row whose length exceeds it is ordered last.
template <class Index>
Index dense_threshold(Index n, const double* control);

template <class Index, class Arrays>
void initialise(engine_state<Index, Arrays>& s, const double* control);

// Takes the pivot of least approximate degree from the degree lists. Here,
// as accumulate_statistics, so that the loop of steps runs it in line.
template <class Index, class Arrays>
inline void select_pivot(engine_state<Index, Arrays>& s) {
    const auto head = s.head;
    // While variables remain, some list at or above min_degree holds one.
    Index d = s.min_degree;
    while (head[d] == NONE) d++;
    const Index pivot = head[d];
    const Index after = s.next[pivot];
    head[d] = after;
    if (after != NONE) s.prev[after] = NONE;
    s.min_degree = d;

    s.pivot = pivot;
    s.pivot_elem_count = s.elem_count[pivot];
    s.pivot_weight = s.weight[pivot];
    s.eliminated += s.pivot_weight;
    // A negative weight flags the pivot so that no list hands it back.
    s.weight[pivot] = -s.pivot_weight;
    s.pivot_degree = 0;
}

template <class Index, bool Frozen = false, class Arrays = engine_arrays<Index>>
void build_element(engine_state<Index, Arrays>& s);

template <class Index, bool Frozen = false, class Arrays = engine_arrays<Index>>
void update_degrees(engine_state<Index, Arrays>& s);

template <class Index, bool Frozen = false, class Arrays = engine_arrays<Index>>
void detect_supervariables(engine_state<Index, Arrays>& s);

template <class Index, bool Frozen = false, class Arrays = engine_arrays<Index>>
void finalise_element(engine_state<Index, Arrays>& s);

// detect_supervariables followed by finalise_element, in one pass over the
// pattern where the buckets allow it; the same result.
template <class Index, bool Frozen = false, class Arrays = engine_arrays<Index>>
void merge_and_finalise(engine_state<Index, Arrays>& s);

// Adds the step's pivot block to the predicted factorisation statistics.
template <class Index, class Arrays>
inline void accumulate_statistics(engine_state<Index, Arrays>& s) {
    // f pivots over r rows below them, every dense row counted in r; the
    // grouping of every operation is fixed so that both families and every
    // build give the same bits.
    const double f = static_cast<double>(s.pivot_weight);
    const double r = static_cast<double>(s.pivot_degree + s.dense_count);
    const double front = r + f;
    if (!(s.max_front > front)) s.max_front = front;
    const double a = f * (f - 1);
    const double t = a * 0.5 + r * f;
    const double m = (r * (f - 1)) * f + r * (r * f) + ((f * 2 - 1) * a) / 6;
    s.l_nonzeros += t;
    s.divides += t;
    s.mulsub_lu += m;
    s.mulsub_ldl += (m + t) * 0.5;
}

template <class Index, class Arrays>
void write_statistics(const engine_state<Index, Arrays>& s, double* info);

// Elimination steps until `until` variables are eliminated (Frozen: the
// engine of a piece, whose boundary never pivots).
template <class Index, bool Frozen = false, class Arrays>
inline void run_steps(engine_state<Index, Arrays>& s, Index until) {
    while (s.eliminated < until) {
        select_pivot(s);
        build_element<Index, Frozen>(s);
        update_degrees<Index, Frozen>(s);
        merge_and_finalise<Index, Frozen>(s);
        if (s.keep_stats) accumulate_statistics(s);
    }
}

// The postorder of the assembly tree on a team, part by part (stages.hpp),
// where the caller knows parts whose subtrees hang apart (the parallel
// ordering's pieces): root_of and base are scratch of n entries.
template <class Index>
struct output_team {
    team* workers;
    const tree_parts<Index>* parts;
    Index* root_of;
    Index* base;
};

// Eliminates every variable left in the degree lists of s, writes the
// statistics (when kept) and the permutation (into s.prev): the end of
// kel_order's engine, and of the parallel ordering from the state it
// assembles.
template <class Index, class Arrays>
void eliminate_rest(engine_state<Index, Arrays>& s, double* info,
                    const output_team<Index>* post = nullptr);

// Turns the final state (elements, non-principal and dense variables) into
// the assembly tree and the permutation: prev receives the permutation, next
// its inverse. With post, the postorder runs on its team (same result).
template <class Index>
void order_output(Index n, Index* start, const Index* weight,
                  Index* elem_count, Index* mark, Index* head, Index* next,
                  Index* prev, const output_team<Index>* post = nullptr);

// How many pattern positions ahead the phases fetch the per-node entries
// they will read: the pattern's nodes lie scattered over the arrays, so
// each is a cache miss that is better started early.
inline constexpr int prefetch_distance = 8;

// Starts loading the cache line of p[k], for reading (p an array, or
// anything subscripted like one). Inlined by force: a call that only
// prefetches has no effect the compiler must keep, so it may be dropped
// before it is inlined.
template <class Array, class Index>
__attribute__((always_inline)) inline void prefetch(const Array& p, Index k) {
    __builtin_prefetch(&p[k], 0, 3);
}

// Starts loading, in each of the given per-node arrays, the entry of the
// node prefetch_distance places past p in the pool, if that place is still
// at or before last.
template <class Pool, class Index, class... Arrays>
__attribute__((always_inline)) inline void prefetch_ahead(
    const Pool& pool, Index p, Index last, const Arrays&... arrays) {
    if (p + prefetch_distance <= last) {
        const Index ahead = pool[p + prefetch_distance];
        (prefetch(arrays, ahead), ...);
    }
}

// Starts loading the head of the list of the node half as far ahead, whose
// start prefetch_ahead fetched some places ago.
template <class Pool, class Start, class Index>
__attribute__((always_inline)) inline void prefetch_list_ahead(
    const Pool& pool, const Start& start, Index p, Index last) {
    if (p + prefetch_distance / 2 <= last) {
        prefetch(pool, start[pool[p + prefetch_distance / 2]]);
    }
}

// Whether the step's pattern is too long for the bucket table. Its nodes
// then lie scattered over more cache lines than the caches keep from one
// scan of the pattern to the next, so the later scans fetch their entries
// ahead too, not only the first.
template <class Index, class Arrays>
inline bool long_pattern(const engine_state<Index, Arrays>& s) {
    return s.elem_last - s.elem_first + 1 > bucket_slots / 2;
}

// Whether i is a frozen node; always false in kel_order's engine.
template <class Index, bool Frozen, class Arrays>
inline bool is_frozen(const engine_state<Index, Arrays>& s, Index i) {
    if constexpr (Frozen) {
        return i >= s.first_frozen;
    } else {
        (void)s;
        (void)i;
        return false;
    }
}

// Puts principal variable i at the front of degree list d. Every insertion is
// at the front, so each list is last in, first out.
template <class Index, class Arrays>
inline void insert_degree_list(engine_state<Index, Arrays>& s, Index i,
                               Index d) {
    Index* const head = s.head;
    s.next[i] = head[d];
    if (head[d] != NONE) s.prev[head[d]] = i;
    s.prev[i] = NONE;
    head[d] = i;
}

// Unlinks i from the degree list of its degree; its own links stay stale.
template <class Index, class Arrays>
inline void remove_degree_list(engine_state<Index, Arrays>& s, Index i) {
    const Index after = s.next[i];
    const Index before = s.prev[i];
    if (after != NONE) s.prev[after] = before;
    if (before != NONE) {
        s.next[before] = after;
    } else {
        s.head[s.degree[i]] = after;
    }
}

// The slot of bucket h in a table of mask + 1 slots: the one holding key h,
// or the free slot where it goes. Keys are spread by a multiplicative hash
// (its top bits, shift = 64 less the table's bits) and collisions probe
// onwards; the table is never more than half full.
template <class Index>
inline Index find_slot(const bucket_slot<Index>* slots, uint64_t mask,
                       int shift, Index h) {
    uint64_t slot = (static_cast<uint64_t>(h) * 0x9E3779B97F4A7C15u) >> shift;
    while (slots[slot].tag != h + 1 && slots[slot].tag != 0) {
        slot = (slot + 1) & mask;
    }
    return static_cast<Index>(slot);
}

// Files pattern variable i in bucket h of head, at its front. A bucket
// shares head[h] with degree list h: when that list is non-empty the bucket
// hangs off the prev entry of its first variable, otherwise head[h] holds
// the bucket as neg_code. prev[i] keeps the key.
template <class Index, class Arrays>
inline void insert_head_bucket(engine_state<Index, Arrays>& s, Index i,
                               Index h) {
    Index* const head = s.head;
    const Index list_head = head[h];
    if (list_head >= 0) {
        s.next[i] = s.prev[list_head];
        s.prev[list_head] = i;
    } else {
        s.next[i] = neg_code(list_head);
        head[h] = neg_code(i);
    }
    s.prev[i] = h;
}

// Takes the bucket of pattern variable i out whole and returns its first
// member (NONE if it was taken already); its members follow through next.
// In the table, prev[i] holds the slot of i's bucket, in head its key.
template <class Index, class Arrays>
inline Index take_bucket_of(engine_state<Index, Arrays>& s, Index i) {
    if (s.local_buckets) {
        // Nothing probes the table again this step, so the slot is free at
        // once; a later member of the bucket finds it empty.
        bucket_slot<Index>& b = s.buckets[s.prev[i]];
        const Index c = b.first;
        b.tag = 0;
        b.first = NONE;
        return c;
    }
    Index* const head = s.head;
    const Index h = s.prev[i];
    const Index anchor = head[h];
    if (anchor == NONE) return NONE;
    if (anchor <= -2) {
        head[h] = NONE;
        return neg_code(anchor);
    }
    const Index c = s.prev[anchor];
    s.prev[anchor] = NONE;
    return c;
}

// The key of pattern variable i's bucket, until the bucket is taken.
template <class Index, class Arrays>
inline Index bucket_key(const engine_state<Index, Arrays>& s, Index i) {
    return s.local_buckets ? s.buckets[s.prev[i]].tag - 1 : s.prev[i];
}

// Marks older than the stamp need no clearing between steps; only when the
// stamp would run out of room is every live mark brought back to 1.
template <class Index, class Arrays>
inline void reset_marks_if_needed(engine_state<Index, Arrays>& s) {
    if (s.mark_stamp < 2 || s.mark_stamp >= s.mark_limit) {
        const auto mark = s.mark;
        for (Index i = 0; i < s.n; i++) {
            if (mark[i] != 0) mark[i] = 1;
        }
        s.mark_stamp = 2;
    }
}

}  // namespace kel

#endif  // KEL_ENGINE_HPP
