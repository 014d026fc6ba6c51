// split.cpp - the dissection behind the parallel ordering. Three
// breadth-first searches over the whole graph give every node three
// distances (from the lowest node of its component, from the far node that
// search ends on, and from the lowest node of that second search's middle
// level). Along any edge a distance changes by at most one, so the nodes of
// a domain at one distance separate those nearer from those farther: each
// domain's cut starts at the median of whichever distance gives the smallest
// level (the levels of all three counted in one pass over the domain,
// within the bounds its parent found). The cut is then refined by moves of
// its nodes to either side in the manner of Fiduccia and Mattheyses
// (refine.hpp, the same refinement the multilevel cut runs on its coarse
// levels), each pass rolled back to the smallest separator it met; a pass
// touches only the separator and the nodes next to it, so it costs what
// the cut costs, not what the domain does. A domain of moderate size also
// starts from the other distances' levels and keeps the best of the refined
// cuts, and is also cut by the multilevel method (coarsen.cpp), whose cut
// wins where it is smaller; the best cut so far is kept in the labels
// beside the one being tried, so going back to it costs nothing, not a
// second cut. Every choice depends on the graph alone (nodes are taken in
// index order, ties go to the lower index or the earlier distance), so the
// pieces are the same whichever threads cut them, and in whichever order:
// a domain's cut touches only its own nodes and scratch, so any domains
// are cut concurrently, each once its parent is (order_parallel.cpp).
#include "split.hpp"

#include <time.h>

#include "coarsen.hpp"
#include "refine.hpp"
#include "stages.hpp"

namespace kel {

namespace {

constexpr int split_cut_share = 32;
// The whole graph's first cut may also hold up to split_root_cut times the
// domain's size to the power 2/3 (a solid's plane through its middle).
constexpr int split_root_cut = 2;
// ... where it has at least this many nodes (a solid of side 20): in a
// smaller graph such a cut would hold a tenth of it or more.
constexpr int split_solid_size = 1 << 13;
constexpr int split_balance = 3;
constexpr int split_thin = 16;
// Refinement: passes per cut, the moves a pass goes on without a smaller
// separator (this many, plus a split_stall_share-th of the separator), the
// most a side may outweigh half the domain (a split_slack-th of it), and
// the heaps' room (a split_heap_share-th of the domain each; the rest of
// the domain's scratch is the log of moves).
constexpr int split_passes = 6;
constexpr int split_stall = 32;
constexpr int split_stall_share = 16;
constexpr int split_slack = 10;
constexpr int split_heap_share = 10;
// Below this many nodes a domain tries a cut from every distance.
constexpr int split_trial_size = 1 << 17;
// A search's level whose lists hold this many entries is expanded on the
// team; a loose search's, which takes one pass and one barrier, from this
// many.
constexpr uint64_t split_team_edges = 1 << 14;
constexpr uint64_t split_loose_edges = 1 << 12;
// A graph whose lists hold at most this many entries on average has its
// loose searches' levels run on the team by owner.
constexpr uint64_t split_owned_degree = 6;
// A component of at least this many nodes has its across search run
// beside the end of its far search, on a team.
constexpr int split_beside_size = 1 << 14;
// The components whose bounds the first searches keep.
constexpr int split_known_components = 64;

// The searches run level by level. A level of few nodes is expanded on one
// thread; a large one on the team, in three passes over equal stretches of
// the level, so that the queue comes out as one thread would build it: the
// first node of the level (in queue order) to reach an unreached node owns
// it. Pass 1 claims each unreached neighbour for the lowest queue place
// that reaches it, in the neighbour's own distance entry; pass 2 counts
// what each stretch owns; pass 3, once the counts are summed into offsets,
// appends each stretch's nodes in adjacency order and gives them their
// distance. Entries of -1 are unreached and -2 are outside the search, so
// a claim by queue place q is stored as -3 - 2q and, once pass 2 has
// counted it, as -4 - 2q (a list naming a node twice then still gives it
// one place). The workspace, which the index type addresses, holds six
// entries per node and one per list entry, so these fit in it.
template <class Index>
inline Index claimed_by(Index q) {
    return Index{-3} - 2 * q;
}

template <class Index>
inline Index counted_by(Index q) {
    return Index{-4} - 2 * q;
}

// A barrier for the parties of one team job: the last to arrive moves the
// phase on, the others spin on it (and yield once they have spun long, for
// a machine with fewer free processors than the team). The last may first
// run a step of its own, which the others then see done.
struct spin_barrier {
    int parties;
    int arrived;
    int phase;

    void wait() {
        wait([] {});
    }

    template <class Step>
    void wait(Step&& last_step) {
        const int now = __atomic_load_n(&phase, __ATOMIC_ACQUIRE);
        if (__atomic_add_fetch(&arrived, 1, __ATOMIC_ACQ_REL) == parties) {
            last_step();
            __atomic_store_n(&arrived, 0, __ATOMIC_RELAXED);
            __atomic_store_n(&phase, now + 1, __ATOMIC_RELEASE);
            return;
        }
        int spins = 0;
        while (__atomic_load_n(&phase, __ATOMIC_ACQUIRE) == now) {
            spin_wait(spins);
        }
    }
};

inline int64_t clock_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The pace of a search's wide levels on one thread, nanoseconds per node,
// measured as it goes. The team gives its levels back when it expands them
// not clearly faster (see level_clock; a machine busy with other work keeps
// some of its threads waiting at every level); which thread expands a
// level changes nothing but the time.
struct search_pace {
    int64_t nanoseconds = 0;
    int64_t nodes = 0;
    bool given_up = false;
    // Whether the team's levels by owner (owned_job) proved too slow.
    bool owners_given_up = false;

    // Whether `nodes` taking `elapsed` is no faster than one thread.
    bool slow(int64_t level_nodes, int64_t elapsed) const {
        return nodes > 0 && elapsed * nodes >= level_nodes * nanoseconds;
    }
};

// The stretch of party p of `parties` in a level of `size` nodes from head
// on.
template <class Index>
inline Index level_stretch(Index head, Index size, int p, int parties) {
    return head + static_cast<Index>(static_cast<int64_t>(size) * p / parties);
}

// Party 0's watch over the team's levels. The first few are left out (the
// team is still waking, its caches cold); from then on they are timed
// together, and once enough of them are, the team gives its levels back
// whenever all timed so far went less than a quarter faster than one
// thread would (the team takes all its threads for the gain). Timed
// together, a level delayed by other work on the machine does not end the
// team's share, while a team slower than one thread throughout (two
// threads on the narrow levels of a 2D grid) gives it up after a few.
struct level_clock {
    int warm = 4;    // levels left out
    int judged = 8;  // levels timed before a verdict
    int levels = 0;
    int64_t started = 0;
    int64_t nodes = 0;

    // Whether the team gives its levels back after one of `level_nodes`.
    bool give_up(const search_pace& pace, int64_t level_nodes) {
        const int64_t now = clock_ns();
        if (++levels <= warm) {
            started = now;
            return false;
        }
        nodes += level_nodes;
        // The team must beat one thread by a quarter to keep the levels.
        return levels >= warm + judged &&
               pace.slow(nodes, (now - started) * 5 / 4);
    }
};

// Gives every unreached neighbour of v distance next, by compare-and-swap
// (other parties may reach it at once), and passes won each one this party
// gave it.
template <class Index, class Won>
__attribute__((always_inline)) inline void claim_unreached(
    const split_graph<Index>& g, Index* distance, Index v, Index next,
    Won&& won) {
    const Index* adj = g.pool + g.start[v];
    const Index count = g.length[v];
    for (Index k = 0; k < count; k++) {
        const Index u = adj[k];
        Index now = __atomic_load_n(distance + u, __ATOMIC_RELAXED);
        if (now == -1 &&
            __atomic_compare_exchange_n(distance + u, &now, next, false,
                                        __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
            won(u);
        }
    }
}

// The team's share of a search: the levels from head on, while they hold
// at least `wide` nodes. Every party runs all of it (the team job has one
// item per thread, so all of them run at once), each over its own stretch
// of every level, and keeps the level's bounds itself; party 0 writes them
// back when the levels grow narrow or the search ends.
//
// A search whose queue need not come out as one thread builds it (the far
// and the across searches: only their distances and the sizes of their
// levels are read afterwards) is `loose`: a level is expanded in one pass.
// Each party takes its stretch, gives every unreached neighbour the next
// distance by compare-and-swap, and lists the ones it won in blocks it
// reserves at the queue's end, so one barrier ends a level. The distances
// are those of any search; only the order within a level varies.
template <class Index>
struct level_job {
    // The entries a loose party gathers before it reserves their places.
    static constexpr int block = 256;

    const split_graph<Index>* g;
    Index* distance;
    Index* queue;
    Index head;
    Index end;
    Index level;
    Index middle;
    Index* middle_level;
    Index wide;
    int parties;
    search_pace* pace;
    bool slow;  // written by party 0 before the counts' barrier
    spin_barrier barrier;
    Index counts[team::max_team];
    bool loose;
    Index listed_end;  // a loose search's end, reserved by fetch-and-add
    // What each loose party listed of a level, and whether the team gives
    // its levels back, written before the level's barrier and read after
    // it: levels alternate between two records, so that one is not
    // rewritten while a party still reads it.
    struct level_record {
        Index listed[team::max_team];
        bool slow;
    } records[2];

    void party(int p) {
        Index head_ = head;
        Index end_ = end;
        Index level_ = level;
        level_clock clock;
        // The first level is claimed stretch by stretch; every later one by
        // the party that appended its nodes, as soon as it has appended
        // them. Claims of the next level meet the nodes of this one only
        // once counted (-4 - 2q), greater than any later place's claim, so
        // they never disturb those.
        {
            const Index first = level_stretch(head_, end_ - head_, p, parties);
            const Index last =
                level_stretch(head_, end_ - head_, p + 1, parties);
            claim_all(first, last);
        }
        for (;;) {
            barrier.wait();
            const Index first = level_stretch(head_, end_ - head_, p, parties);
            const Index last =
                level_stretch(head_, end_ - head_, p + 1, parties);
            Index owned = 0;
            for (Index q = first; q < last; q++) owned += count(q);
            counts[p] = owned;
            if (p == 0 && clock.give_up(*pace, end_ - head_)) {
                __atomic_store_n(&slow, true, __ATOMIC_RELAXED);
            }
            barrier.wait();
            Index offset = 0;
            Index total = 0;
            for (int t = 0; t < parties; t++) {
                if (t == p) offset = total;
                total += counts[t];
            }
            Index tail = end_ + offset;
            for (Index q = first; q < last; q++) {
                tail = append(q, level_ + 1, tail);
            }
            const bool more =
                total >= wide && !__atomic_load_n(&slow, __ATOMIC_RELAXED);
            if (more) {
                claim_all(end_ + offset, tail);
            }
            head_ = end_;
            end_ += total;
            level_++;
            if (p == 0 && head_ <= middle && middle < end_) {
                *middle_level = level_;
            }
            if (!more) break;
        }
        if (p == 0) {
            head = head_;
            end = end_;
            level = level_;
            if (slow) pace->given_up = true;
        }
    }

    // Claims for queue[first .. last), the lists fetched ahead as in the
    // search on one thread; the passes after it find them in the cache.
    void claim_all(Index first, Index last) {
        for (Index q = first; q < last; q++) {
            fetch_ahead<32, 16, 8>(*g, distance, queue, q, last);
            claim(q);
        }
    }

    void claim(Index q) {
        const Index v = queue[q];
        const Index* adj = g->pool + g->start[v];
        const Index count = g->length[v];
        const Index mine = claimed_by(q);
        for (Index k = 0; k < count; k++) {
            Index* entry = distance + adj[k];
            Index now = __atomic_load_n(entry, __ATOMIC_RELAXED);
            // An earlier place's claim is greater than a later one's.
            while ((now == -1 || (now <= -3 && now < mine)) &&
                   !__atomic_compare_exchange_n(entry, &now, mine, true,
                                                __ATOMIC_RELAXED,
                                                __ATOMIC_RELAXED)) {
            }
        }
    }

    Index count(Index q) {
        const Index v = queue[q];
        const Index* adj = g->pool + g->start[v];
        const Index count = g->length[v];
        const Index mine = claimed_by(q);
        Index owned = 0;
        for (Index k = 0; k < count; k++) {
            Index* entry = distance + adj[k];
            // Only the owner writes a claimed entry; others merely read it.
            if (__atomic_load_n(entry, __ATOMIC_RELAXED) == mine) {
                __atomic_store_n(entry, counted_by(q), __ATOMIC_RELAXED);
                owned++;
            }
        }
        return owned;
    }

    Index append(Index q, Index next, Index tail) {
        const Index v = queue[q];
        const Index* adj = g->pool + g->start[v];
        const Index count = g->length[v];
        const Index mine = counted_by(q);
        for (Index k = 0; k < count; k++) {
            const Index u = adj[k];
            if (__atomic_load_n(distance + u, __ATOMIC_RELAXED) == mine) {
                __atomic_store_n(distance + u, next, __ATOMIC_RELAXED);
                queue[tail++] = u;
            }
        }
        return tail;
    }

    void loose_party(int p) {
        Index head_ = head;
        Index end_ = end;
        Index level_ = level;
        level_clock clock;
        Index found[block];
        for (int parity = 0;; parity ^= 1) {
            level_record& record = records[parity];
            const Index size = end_ - head_;
            const Index first = level_stretch(head_, size, p, parties);
            const Index last = level_stretch(head_, size, p + 1, parties);
            const Index next = level_ + 1;
            int held = 0;
            Index listed = 0;
            for (Index q = first; q < last; q++) {
                fetch_ahead<32, 16, 8>(*g, distance, queue, q, last);
                claim_unreached(*g, distance, queue[q], next, [&](Index u) {
                    found[held++] = u;
                    listed++;
                    if (held == block) {
                        list(found, held);
                        held = 0;
                    }
                });
            }
            list(found, held);
            record.listed[p] = listed;
            // A record is rewritten two levels after it was last read, once
            // every party has passed the barrier between.
            if (p == 0) record.slow = clock.give_up(*pace, size);
            barrier.wait();
            Index total = 0;
            for (int t = 0; t < parties; t++) total += record.listed[t];
            const bool slow = record.slow;
            const Index new_end = end_ + total;
            const bool more = total >= wide && !slow;
            head_ = end_;
            end_ = new_end;
            level_++;
            if (p == 0 && head_ <= middle && middle < end_) {
                *middle_level = level_;
            }
            if (!more) {
                if (p == 0) {
                    head = head_;
                    end = end_;
                    level = level_;
                    if (slow) pace->given_up = true;
                }
                return;
            }
        }
    }

    void list(const Index* found, int held) {
        if (held == 0) return;
        const Index at = __atomic_fetch_add(
            &listed_end, static_cast<Index>(held), __ATOMIC_RELAXED);
        for (int i = 0; i < held; i++) queue[at + i] = found[i];
    }

    static void item(void* self, int64_t k, int) {
        level_job* const job = static_cast<level_job*>(self);
        if (job->loose) {
            job->loose_party(static_cast<int>(k));
        } else {
            job->party(static_cast<int>(k));
        }
    }
};

// A loose search's levels on the team, each party expanding the nodes it
// owns. The graph's nodes are dealt out in blocks of 2^shift, a few per
// party, block b to party b mod parties: on a mesh numbered by its
// geometry each party then keeps to a few regions of it, and the entries
// it reads and writes stay in its own cache, where parties taking each
// level stretch by stretch pull them from one another's caches at every
// level. Each party lists its nodes, level after level, in its own stretch
// of `own` (the heap places, free during the searches; a stretch as long
// as the blocks dealt to it, since every node is listed once; all -1 again
// at the end), and a node another party reaches first is listed by that
// party in its owner's stretch. Once a level is expanded, the last party
// to reach the barrier sums what each listed and judges the team's pace,
// and each party copies its list into the queue after those of the parties
// before it, so the queue holds the levels one after another, as a loose
// search leaves them.
template <class Index>
struct owned_job {
    static constexpr int block = 256;  // own nodes gathered before listing
    static constexpr int max_parties = 64;
    static constexpr int max_blocks = 4 * max_parties;

    struct alignas(64) party_slot {
        Index base;    // the start of the party's stretch of own
        Index tail;    // its end so far, reserved by fetch-and-add
        Index end;     // the end of its last level listed in full
        Index count;   // how many nodes it listed of that level
        Index offset;  // where they go among the level's
    };

    const split_graph<Index>* g;
    Index* distance;
    Index* queue;
    Index* own;
    Index middle;
    Index* middle_level;
    Index wide;
    int parties;
    int shift;
    search_pace* pace;
    // The level last listed, [start, start + size) of the queue at distance
    // level: the job's first, then each one the team lists.
    Index start;
    Index size;
    Index level;
    // Written by the last party to reach a level's barrier, read by all
    // until the next.
    bool more;
    bool slow;
    level_clock clock;
    spin_barrier barrier;
    uint8_t owner[max_blocks];
    party_slot slots[max_parties];

    // Deals the blocks of the graph's n nodes out, at most four per party.
    void deal(Index n) {
        shift = 0;
        while (((n - 1) >> shift) >= 4 * static_cast<Index>(parties)) shift++;
        const Index blocks = ((n - 1) >> shift) + 1;
        Index sizes[max_parties] = {};
        for (Index b = 0; b < blocks; b++) {
            const int p = static_cast<int>(b % parties);
            owner[b] = static_cast<uint8_t>(p);
            const Index rest = n - (b << shift);
            sizes[p] += rest < (Index{1} << shift) ? rest : Index{1} << shift;
        }
        Index base = 0;
        for (int p = 0; p < parties; p++) {
            slots[p].base = base;
            base += sizes[p];
        }
    }

    // Lists found[0 .. held) in party o's stretch.
    void list(int o, const Index* found, Index held) {
        const Index at =
            __atomic_fetch_add(&slots[o].tail, held, __ATOMIC_RELAXED);
        for (Index i = 0; i < held; i++) own[at + i] = found[i];
    }

    void party(int p) {
        party_slot& mine = slots[p];
        // The job's first level is dealt out before any party lists more.
        Index last = mine.base;
        for (Index q = start; q < start + size; q++) {
            const Index v = queue[q];
            if (owner[v >> shift] == p) own[last++] = v;
        }
        mine.tail = mine.end = last;
        barrier.wait();
        Index first = mine.base;
        Index found[block];
        for (;;) {
            const Index next = level + 1;
            Index held = 0;
            for (Index q = first; q < last; q++) {
                fetch_ahead<32, 16, 8>(*g, distance, own, q, last);
                claim_unreached(*g, distance, own[q], next, [&](Index u) {
                    const int o = owner[u >> shift];
                    if (o != p) {
                        list(o, &u, 1);
                        return;
                    }
                    found[held++] = u;
                    if (held == block) {
                        list(p, found, held);
                        held = 0;
                    }
                });
            }
            list(p, found, held);
            barrier.wait([this] { sum_level(); });
            first = last;
            last = mine.end;
            for (Index q = 0; q < mine.count; q++) {
                queue[start + mine.offset + q] = own[first + q];
            }
            if (!more) break;
        }
        for (Index q = mine.base; q < last; q++) own[q] = -1;
    }

    // Sums the level just listed into its place in the queue, after the
    // level expanded, and judges the team's pace on the one expanded.
    void sum_level() {
        Index total = 0;
        for (int t = 0; t < parties; t++) {
            party_slot& slot = slots[t];
            const Index tail = __atomic_load_n(&slot.tail, __ATOMIC_RELAXED);
            slot.count = tail - slot.end;
            slot.offset = total;
            slot.end = tail;
            total += slot.count;
        }
        slow = clock.give_up(*pace, size);
        start += size;
        size = total;
        level++;
        if (start <= middle && middle < start + size) *middle_level = level;
        more = size >= wide && !slow;
    }

    static void item(void* self, int64_t k, int) {
        static_cast<owned_job*>(self)->party(static_cast<int>(k));
    }
};

// A breadth-first search under way: its levels so far are in the queue
// up to end, the last of them, [head, end), listed in full and not yet
// expanded.
template <class Index>
struct search_front {
    Index head;
    Index end;
    Index level;
    search_pace pace;
    bool teamed;  // whether the team has expanded some of its levels
};

// A search from root over the nodes whose distance is still -1, its queue
// from tail on.
template <class Index>
search_front<Index> start_search(Index* distance, Index* queue, Index tail,
                                 Index root) {
    distance[root] = 0;
    queue[tail] = root;
    return {tail, tail + 1, 0, {}, false};
}

// What a loose search's levels need to run on the team by owner
// (owned_job): the graph's node count and n entries of scratch, all -1,
// left so; own null keeps them to the team's stretches.
template <class Index>
struct owner_scratch {
    Index* own;
    Index n;
};

// The team's share of a search whose level [head, end) at distance level
// holds at least wide nodes, by level_job; head, end and level come back
// as the level it stopped at, listed and not yet expanded.
template <class Index>
void levels_by_stretch(const split_graph<Index>& g, Index* distance,
                       Index* queue, bool loose, Index& head, Index& end,
                       Index& level, Index middle, Index* middle_level,
                       Index wide, team& workers, search_pace& pace) {
    level_job<Index> job;
    job.g = &g;
    job.distance = distance;
    job.queue = queue;
    job.head = head;
    job.end = end;
    job.level = level;
    job.middle = middle;
    job.middle_level = middle_level;
    job.wide = wide;
    job.parties = workers.size();
    job.pace = &pace;
    job.slow = false;
    job.barrier = {job.parties, 0, 0};
    job.loose = loose;
    job.listed_end = end;
    workers.run(level_job<Index>::item, &job, job.parties);
    head = job.head;
    end = job.end;
    level = job.level;
}

// The same for a loose search by owned_job, in owned's scratch.
template <class Index>
void levels_by_owner(const split_graph<Index>& g, Index* distance,
                     Index* queue, const owner_scratch<Index>& owned,
                     Index& head, Index& end, Index& level, Index middle,
                     Index* middle_level, Index wide, team& workers,
                     search_pace& pace) {
    owned_job<Index> job;
    job.g = &g;
    job.distance = distance;
    job.queue = queue;
    job.own = owned.own;
    job.middle = middle;
    job.middle_level = middle_level;
    job.wide = wide;
    job.parties = workers.size() < owned_job<Index>::max_parties
                      ? workers.size()
                      : owned_job<Index>::max_parties;
    job.pace = &pace;
    job.start = head;
    job.size = end - head;
    job.level = level;
    job.more = true;
    job.slow = false;
    // The owners' first levels, near the search's start, are often narrow
    // and held by few parties, so they are judged on more.
    job.clock.warm = 16;
    job.clock.judged = 64;
    job.barrier = {job.parties, 0, 0};
    job.deal(owned.n);
    workers.run(owned_job<Index>::item, &job, job.parties);
    // Owners too slow leave the levels to the stretches.
    if (job.slow) pace.owners_given_up = true;
    head = job.start;
    end = job.start + job.size;
    level = job.level;
}

// Expands the front's levels, writing their nodes' distances and appending
// them to the queue, until the search ends (returns true, front.end the
// new tail) or, where stop_at_middle, until the level holding queue place
// middle is listed in full (returns false; the search goes on from the
// front). When middle falls among the nodes appended, *middle_level
// receives the distance of the level holding it. Levels of at least `wide`
// nodes are expanded on the team (a team of one, or wide of 0, keeps the
// whole search on this thread) until it proves no faster than this
// thread; a loose search given owned's scratch has the team take them by
// owner first, and stretch by stretch once that proves too slow. The
// distances are the same either way, and so is the queue unless the
// search is loose, when only the order within each level may vary.
template <class Index>
bool expand(const split_graph<Index>& g, Index* distance, Index* queue,
            search_front<Index>& front, Index middle, Index* middle_level,
            team& workers, Index wide, bool loose, bool stop_at_middle,
            const owner_scratch<Index>& owned) {
    search_pace& pace = front.pace;
    Index head = front.head;
    Index end = front.end;
    Index level = front.level;
    Index tail = end;
    auto keep = [&](bool ended) {
        front.head = head;
        front.end = end;
        front.level = level;
        return ended;
    };
    const bool shared = workers.size() > 1 && wide > 0;
    for (;;) {
        if (head <= middle && middle < end) *middle_level = level;
        if (stop_at_middle && middle < end) return keep(false);
        if (shared && !pace.given_up && end - head >= wide) {
            if (loose && owned.own != nullptr && !pace.owners_given_up) {
                levels_by_owner(g, distance, queue, owned, head, end, level,
                                middle, middle_level, wide, workers, pace);
            } else {
                levels_by_stretch(g, distance, queue, loose, head, end, level,
                                  middle, middle_level, wide, workers, pace);
            }
            front.teamed = true;
            tail = end;
            if (head == end) return keep(true);
            // The level the team stopped at was checked for the middle
            // already.
            if (stop_at_middle && middle < end) return keep(false);
        }
        // Levels as wide as half of the team's are timed.
        const bool timed = shared && end - head >= wide / 2;
        const int64_t started = timed ? clock_ns() : 0;
        const Index level_nodes = end - head;
        for (; head < end; head++) {
            fetch_ahead<32, 16, 8>(g, distance, queue, head, tail);
            const Index v = queue[head];
            const Index* adj = g.pool + g.start[v];
            const Index count = g.length[v];
            for (Index k = 0; k < count; k++) {
                const Index u = adj[k];
                if (distance[u] == -1) {
                    distance[u] = level + 1;
                    queue[tail++] = u;
                }
            }
        }
        if (timed) {
            pace.nanoseconds += clock_ns() - started;
            pace.nodes += level_nodes;
        }
        if (tail == end) return keep(true);
        level++;
        end = tail;
    }
}

// A whole search from root (expand's, from a fresh start); returns the new
// tail.
template <class Index>
Index search(const split_graph<Index>& g, Index* distance, Index* queue,
             Index tail, Index root, Index middle, Index* middle_level,
             team& workers, Index wide, bool loose,
             const owner_scratch<Index>& owned = {nullptr, 0}) {
    search_front<Index> front = start_search(distance, queue, tail, root);
    expand(g, distance, queue, front, middle, middle_level, workers, wide,
           loose, false, owned);
    return front.end;
}

// The level of one distance a domain's cut starts at, and how many of its
// count nodes it holds, from the counts of its levels: histogram[x] nodes at
// distance low + x, for x from 0 to high - low (fewer values than nodes).
template <class Index>
void median_of_levels(const Index* histogram, Index count, Index low,
                      Index high, Index* value, Index* ties) {
    const Index rank = count / 2;  // the middle node, counted from 0
    Index below = 0;
    Index x = 0;
    while (below + histogram[x] <= rank) below += histogram[x++];
    // Levels near the median that leave each side at least a
    // split_balance-th of the domain compete: the smallest wins, the
    // nearest to the median among equals.
    const Index least = count / split_balance;
    Index best = x;
    Index before = below;
    for (Index y = x; y > 0; y--) {
        before -= histogram[y - 1];
        if (before < least) break;
        if (histogram[y - 1] < histogram[best]) best = y - 1;
    }
    Index after = count - below - histogram[x];
    for (Index y = x + 1; y <= high - low; y++) {
        after -= histogram[y];
        if (after < least) break;
        if (histogram[y] < histogram[best]) best = y;
    }
    *value = low + best;
    *ties = histogram[best];
}

// The same from the distances themselves, given their least and greatest
// value in the domain. A connected domain's distances span fewer values
// than it has nodes, so they are counted in the domain's own stretch of
// scratch; a scattered domain whose span is wider is searched by bisection
// over the values instead (the middle value, its ties).
template <class Index>
void median(const Index* order, const Index* distance, Index* scratch,
            Index count, Index low, Index high, Index* value, Index* ties) {
    if (high - low < count) {
        Index* histogram = scratch;
        for (Index x = 0; x <= high - low; x++) histogram[x] = 0;
        for (Index k = 0; k < count; k++) histogram[distance[order[k]] - low]++;
        median_of_levels(histogram, count, low, high, value, ties);
        return;
    }
    const Index rank = count / 2;
    // The smallest value with more than rank nodes at or below it.
    while (low < high) {
        const Index mid = low + (high - low) / 2;
        Index at_most = 0;
        for (Index k = 0; k < count; k++) at_most += distance[order[k]] <= mid;
        if (at_most > rank) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    Index equal = 0;
    for (Index k = 0; k < count; k++) equal += distance[order[k]] == low;
    *value = low;
    *ties = equal;
}

// The first place from q on, before end, whose node lies beyond level
// (distance[queue[q]] is at most level): strides that double, then
// bisection, so that a wide level costs the logarithm of its size.
template <class Index>
Index level_end(const Index* queue, const Index* distance, Index q, Index end,
                Index level) {
    Index low = q;  // at most level
    Index step = 1;
    Index high = end;  // beyond level, or end
    while (step < end - low) {
        if (distance[queue[low + step]] > level) {
            high = low + step;
            break;
        }
        low += step;
        step *= 2;
    }
    // distance[queue[low]] <= level; the answer lies in (low, high].
    while (high - low > 1) {
        const Index mid = low + (high - low) / 2;
        if (distance[queue[mid]] > level) {
            high = mid;
        } else {
            low = mid;
        }
    }
    return high;
}

// The first place of the level holding q, no earlier than begin.
template <class Index>
Index level_begin(const Index* queue, const Index* distance, Index begin,
                  Index q) {
    const Index level = distance[queue[q]];
    Index high = q;  // at level
    Index step = 1;
    Index low = begin - 1;  // below level, or before begin
    while (step <= high - begin) {
        if (distance[queue[high - step]] < level) {
            low = high - step;
            break;
        }
        high -= step;
        step *= 2;
    }
    while (high - low > 1) {
        const Index mid = low + (high - low) / 2;
        if (distance[queue[mid]] < level) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return high;
}

// The widest separator a cut of domain d may hold. A cut through more than
// a split_cut_share-th of a domain leaves a large dense block at the end of
// the ordering, which costs more fill than the parallelism is worth (a
// small-world graph, say). But a solid of side k has a plane of k^2 =
// count / k nodes through its middle, more than that share while k < 32,
// and its first cut pays all the same: the two halves ordered apart, the
// plane last, have far less fill than the solid ordered whole. So the whole
// graph's first cut may hold up to split_root_cut * count^(2/3) nodes too
// (the larger bound below (32 split_root_cut)^3 nodes, the share above),
// if it has split_solid_size nodes or more.
// Deeper cuts keep the share: cutting a solid's pieces below 32^3 nodes
// adds separators to the final ordering of them all, which costs more fill
// than it saves.
template <class Index>
Index solid_plane(Index count) {
    if (count < split_solid_size) return 0;
    // The integer cube root of count, by bisection (count < 2^63, so the
    // root is below 2^21 and its cube fits).
    const uint64_t c = static_cast<uint64_t>(count);
    uint64_t low = 0;
    uint64_t high = uint64_t{1} << 21;
    while (high - low > 1) {
        const uint64_t mid = (low + high) / 2;
        if (mid * mid * mid <= c) {
            low = mid;
        } else {
            high = mid;
        }
    }
    // At most twice count^(2/3), so it fits the index type.
    return static_cast<Index>(split_root_cut * low * low);
}

template <class Index>
Index widest_cut(Index count, Index d) {
    const Index share = count / split_cut_share;
    if (d != 0) return share;
    const Index plane = solid_plane(count);
    return plane > share ? plane : share;
}

// Whether the component in queue[begin .. end), in the order of a search
// from its first node, is plainly not worth cutting: its thinnest level
// that leaves a third of it on either side still holds a 16th of it (and
// twice the plane a first cut of a solid may hold, widest_cut), or the
// component is more than 64 times longer than that level is wide. The
// margins are twice and four times those of bisect, so that only graphs
// far beyond what bisect would cut (bands, random and small-world graphs)
// are refused on the first distance alone. Only the levels of the middle
// third are visited, each found by its bounds.
template <class Index>
bool hopeless(const Index* queue, const Index* distance, Index begin,
              Index end) {
    const Index count = end - begin;
    const Index third = count / 3;
    Index thinnest = count;
    // The first level that starts a third of the way in or later.
    Index q = begin + third;
    if (q < end && q > begin) {
        const Index level = distance[queue[q]];
        if (distance[queue[q - 1]] == level) {
            q = level_end(queue, distance, q, end, level);
        }
    }
    while (q < end) {
        const Index r = level_end(queue, distance, q, end, distance[queue[q]]);
        if (end - r < third) break;
        if (r - q < thinnest) thinnest = r - q;
        q = r;
    }
    const Index span = distance[queue[end - 1]] + 1;
    const Index plane = solid_plane(count);
    const Index widest = count / 16 > 2 * plane ? count / 16 : 2 * plane;
    return thinnest > widest || span / 64 > thinnest;
}

// While a domain is cut, each of its nodes carries two cuts at once, in
// two parts of its label: the best cut so far in one, the cut being tried
// in the other, each giving side 0 or 1 for the children or 2 for the
// separator. The sixteen labels base - (part 0 + 4 * part 1) lie below
// every domain's and separator's label and apart from every other
// domain's sixteen, so the domains of a depth still tell their nodes
// apart. A cut is tried in the part the best one does not hold: a loser
// costs nothing to go back from, and a winner stays where it is.
template <class Index>
struct cut_labels {
    Index base;
    int shift;  // of the part read and written, 0 or 2

    static cut_labels of(Index d, int part) {
        return {Index{-4} - Index{split_domain_bound} - 16 * d, 2 * part};
    }
    // The side in this part, 3 for a node outside the domain.
    int side(Index l) const {
        const Index k = base - l;
        return k >= 0 && k < 16 ? static_cast<int>((k >> shift) & 3) : 3;
    }
    // Label l of the domain with this part set to s, the other kept.
    Index with(Index l, int s) const {
        const Index k = base - l;
        return base - ((k & ~(Index{3} << shift)) | (Index{s} << shift));
    }
    // The label with this part s and the other 0.
    Index only(int s) const { return base - (Index{s} << shift); }
};

// The cut being tried as the refinement reads it: every node weighs one.
template <class Index>
struct domain_view {
    const split_graph<Index>* g;
    Index* label;
    cut_labels<Index> code;

    int side(Index v) const { return code.side(load(label, v)); }
    void set(Index v, int s) { store(label, v, code.with(load(label, v), s)); }
    Index weight(Index) const { return 1; }
    Index degree(Index v) const { return g->length[v]; }
    template <class F>
    void each(Index v, F&& f) const {
        const Index* adj = g->pool + g->start[v];
        for (Index k = 0; k < g->length[v]; k++) f(adj[k]);
    }
};

// Whether v has a neighbour on side in the cut being tried.
template <class Index>
bool touches(const domain_view<Index>& view, Index v, int side) {
    const Index* adj = view.g->pool + view.g->start[v];
    for (Index k = 0; k < view.g->length[v]; k++) {
        if (view.side(adj[k]) == side) return true;
    }
    return false;
}

// Refines the separator of the cut being tried in a domain (sizes[] nodes
// on either side) and returns its size. The heaps and the log share the
// domain's stretch of the queue; the separator's nodes are listed at its
// end, before and after.
template <class Index>
Index refine(const split_graph<Index>& g, split_state<Index>& s, Index first,
             Index count, cut_labels<Index> code, Index* sizes) {
    separator_refinement<Index, domain_view<Index>> r{};
    r.view = {&g, s.label, code};
    r.weight[0] = sizes[0];
    r.weight[1] = sizes[1];
    r.weight[2] = count - sizes[0] - sizes[1];
    const Index in_separator = r.weight[2];
    const Index capacity = count / split_heap_share;
    if (in_separator > capacity || in_separator == 0) return in_separator;
    const Index balanced = count / 2 + count / split_slack;
    r.limit = sizes[0] > balanced ? sizes[0] : balanced;
    if (sizes[1] > r.limit) r.limit = sizes[1];
    Index* const scratch = s.queue + first;
    r.heap = {{scratch, scratch + capacity},
              {scratch + 2 * capacity, scratch + 3 * capacity},
              {scratch + 4 * capacity, scratch + 5 * capacity},
              s.position,
              0,
              capacity};
    r.log = scratch + 6 * capacity;
    r.log_capacity = count - 6 * capacity;
    r.log_limit = r.log_capacity;
    // The first list, the separator's nodes, is at the end of the log's
    // space already; every pass leaves its separator's list there.
    r.list_size = in_separator;
    r.run(split_passes, split_stall + in_separator / split_stall_share);
    sizes[0] = r.weight[0];
    sizes[1] = r.weight[1];
    return r.weight[2];
}

// The bounds a domain leaves its children (their distances lie within its
// own), at the start of each child's stretch of the queue, which nothing
// else writes between the child's parent's cut and its own: the least and
// the greatest value of every distance. A child of fewer nodes than this
// finds its bounds itself.
constexpr int split_bounds_size = 64;

template <class Index>
void leave_bounds(split_state<Index>& s, Index child, const Index* low,
                  const Index* high) {
    if (!s.inherit_bounds || s.domain_count[child] < split_bounds_size) return;
    Index* const place = s.queue + s.domain_first[child];
    for (int f = 0; f < split_distances; f++) {
        place[2 * f] = low[f];
        place[2 * f + 1] = high[f];
    }
}

// The levels of domain d's distances counted in one pass within the bounds
// its parent left (leave_bounds), all three side by side in the domain's
// scratch where they fit in it: each distance's own bounds (its first and
// last level that holds a node) and its median level, as bisect's own
// search finds them. Returns false, with nothing written, where the bounds
// are not there or their levels would not fit.
template <class Index>
bool levels_within_parent(const split_state<Index>& s, Index d, Index* low,
                          Index* high, Index* cuts, Index* levels) {
    const Index first = s.domain_first[d];
    const Index count = s.domain_count[d];
    if (!s.inherit_bounds || d == 0 || count < split_bounds_size) return false;
    Index* const scratch = s.queue + first;
    Index base[split_distances];
    Index* histogram[split_distances];
    Index used = 0;
    for (int f = 0; f < split_distances; f++) {
        base[f] = scratch[2 * f];
        const Index span = scratch[2 * f + 1] - base[f] + 1;
        if (span > count - used) return false;
        histogram[f] = scratch + used;
        used += span;
    }
    for (Index x = 0; x < used; x++) scratch[x] = 0;
    const Index* const order = s.order + first;
    const Index* const near = s.distance[0];
    const Index* const far = s.distance[1];
    const Index* const across = s.distance[2];
    static_assert(split_distances == 3, "one pass counts three distances");
    for (Index k = 0; k < count; k++) {
        const Index v = order[k];
        histogram[0][near[v] - base[0]]++;
        histogram[1][far[v] - base[1]]++;
        histogram[2][across[v] - base[2]]++;
    }
    for (int f = 0; f < split_distances; f++) {
        Index x = 0;
        while (histogram[f][x] == 0) x++;
        Index y =
            (f + 1 < split_distances ? histogram[f + 1] : scratch + used) -
            histogram[f] - 1;
        while (histogram[f][y] == 0) y--;
        low[f] = base[f] + x;
        high[f] = base[f] + y;
        median_of_levels(histogram[f] + x, count, low[f], high[f], &cuts[f],
                         &levels[f]);
    }
    return true;
}

// Cuts domain d by the multilevel method (the domain's stretch of the
// queue holds the finest level's map) into the part of the labels code
// names, the other kept, its separator's nodes then listed at the end of
// that stretch as the refinement wants them; returns false, with the
// labels as they were, where the method finds no cut. Unless `labelled`,
// the domain's nodes still carry d and take the domain's cut labels first.
template <class Index>
bool multilevel(const split_graph<Index>& g, split_state<Index>& s, Index d,
                cut_labels<Index> code, bool labelled, Index* sizes) {
    const Index first = s.domain_first[d];
    const Index count = s.domain_count[d];
    const Index* const nodes = s.order + first;
    if (!labelled) {
        for (Index k = 0; k < count; k++) {
            store(s.label, nodes[k], code.only(0));
        }
    }
    const uint64_t share = s.coarse_share;
    Index* const sides = s.queue + first;
    const Index size = multilevel_cut(
        g, s.label, s.position, nodes, count, code.base - 15, code.base, sides,
        s.coarse + static_cast<uint64_t>(first) * share,
        static_cast<uint64_t>(count) * share, sizes);
    if (size < 0) return false;
    for (Index k = 0; k < count; k++) {
        const Index v = nodes[k];
        store(s.label, v,
              code.with(load(s.label, v), static_cast<int>(sides[k])));
    }
    Index* const list_end = s.queue + first + count;
    Index j = 0;
    for (Index k = 0; k < count; k++) {
        const Index v = nodes[k];
        if (code.side(load(s.label, v)) == 2) list_end[j++ - size] = v;
    }
    return true;
}

// The root's passes over its nodes on the team, each giving what the
// sequential pass gives: the ranges are fixed by the domain's size, every
// range writes only its own entries or places, and what the ranges add up
// is an integer.
//
// The bounds of the three distances and their levels' counts: every range
// finds its own bounds, then every stretch of the nodes counts its levels
// in its own histograms in the domain's scratch, and the histograms are
// added up before the median level of each distance is found in them, as
// median finds it. A distance too scattered for a histogram, or histograms
// too wide for the scratch to hold them once, are counted by median
// itself.
template <class Index>
void levels_on_team(team& workers, const split_state<Index>& s, Index first,
                    Index count, Index* low, Index* high, Index* cuts,
                    Index* levels) {
    const Index* const order = s.order + first;
    Index range_low[stage_max_ranges][split_distances];
    Index range_high[stage_max_ranges][split_distances];
    auto bounds = [&](int64_t r, Index a, Index b) {
        for (int f = 0; f < split_distances; f++) {
            range_low[r][f] = range_high[r][f] = s.distance[f][order[a]];
        }
        for (Index k = a; k < b; k++) {
            const Index v = order[k];
            for (int f = 0; f < split_distances; f++) {
                const Index x = s.distance[f][v];
                if (x < range_low[r][f]) range_low[r][f] = x;
                if (x > range_high[r][f]) range_high[r][f] = x;
            }
        }
    };
    for_ranges(workers, count, bounds);
    const int ranges = stage_ranges(count);
    for (int f = 0; f < split_distances; f++) {
        low[f] = range_low[0][f];
        high[f] = range_high[0][f];
        for (int r = 1; r < ranges; r++) {
            if (range_low[r][f] < low[f]) low[f] = range_low[r][f];
            if (range_high[r][f] > high[f]) high[f] = range_high[r][f];
        }
    }
    Index* const scratch = s.queue + first;
    bool counted = true;
    uint64_t span = 0;
    Index base[split_distances];
    for (int f = 0; f < split_distances; f++) {
        counted = counted && high[f] - low[f] < count;
        base[f] = static_cast<Index>(span);
        span += static_cast<uint64_t>(high[f] - low[f]) + 1;
    }
    const uint64_t room = static_cast<uint64_t>(count) / span;
    if (!counted || room < 1) {
        for (int f = 0; f < split_distances; f++) {
            median(order, s.distance[f], scratch, count, low[f], high[f],
                   &cuts[f], &levels[f]);
        }
        return;
    }
    // Each item counts its own stretch of the domain's nodes into its own
    // histograms: two items per thread, so that the histograms to clear and
    // add up stay few, within the ranges and what the scratch holds; the
    // counts added up are the same however the nodes are shared out.
    uint64_t most = static_cast<uint64_t>(ranges);
    if (room < most) most = room;
    const uint64_t wanted = 2 * static_cast<uint64_t>(workers.size());
    const int parts = static_cast<int>(wanted < most ? wanted : most);
    const Index width = static_cast<Index>(span);
    auto count_levels = [&](int64_t r) {
        Index* const histogram = scratch + r * static_cast<int64_t>(width);
        for (Index x = 0; x < width; x++) histogram[x] = 0;
        const int64_t n64 = static_cast<int64_t>(count);
        const Index a = static_cast<Index>(n64 * r / parts);
        const Index b = static_cast<Index>(n64 * (r + 1) / parts);
        for (Index k = a; k < b; k++) {
            const Index v = order[k];
            for (int f = 0; f < split_distances; f++) {
                histogram[base[f] + s.distance[f][v] - low[f]]++;
            }
        }
    };
    for_items(workers, parts, count_levels);
    auto add_up = [&](int64_t, Index a, Index b) {
        for (int r = 1; r < parts; r++) {
            const Index* const other =
                scratch + r * static_cast<int64_t>(width);
            for (Index x = a; x < b; x++) scratch[x] += other[x];
        }
    };
    for_ranges(workers, width, add_up);
    for (int f = 0; f < split_distances; f++) {
        median_of_levels(scratch + base[f], count, low[f], high[f], &cuts[f],
                         &levels[f]);
    }
}

// The children's nodes, each side in ascending order, in the domain's
// place in order, with their labels (separator nodes take
// split_separator): every range counts its sides, then writes its nodes
// from its first places on in the domain's scratch, which is copied back.
// Returns the left child's size in *left_count, the right one's in
// *right_count.
template <class Index>
void children_on_team(team& workers, split_state<Index>& s, Index first,
                      Index count, cut_labels<Index> code, Index left,
                      Index right, Index* left_count, Index* right_count) {
    Index* const order = s.order + first;
    Index* const scratch = s.queue + first;
    Index* const label = s.label;
    Index range_left[stage_max_ranges];
    Index range_right[stage_max_ranges];
    auto sides = [&](int64_t r, Index a, Index b) {
        Index l = 0;
        Index rr = 0;
        for (Index k = a; k < b; k++) {
            const int side = code.side(load(label, order[k]));
            l += side == 0;
            rr += side == 1;
        }
        range_left[r] = l;
        range_right[r] = rr;
    };
    for_ranges(workers, count, sides);
    const int ranges = stage_ranges(count);
    const Index lefts = exclusive_sums(range_left, ranges);
    const Index rights = exclusive_sums(range_right, ranges);
    auto place = [&](int64_t r, Index a, Index b) {
        Index w = range_left[r];
        Index x = lefts + range_right[r];
        for (Index k = a; k < b; k++) {
            const Index v = order[k];
            const int side = code.side(load(label, v));
            if (side == 0) {
                store(label, v, left);
                scratch[w++] = v;
            } else if (side == 1) {
                store(label, v, right);
                scratch[x++] = v;
            } else {
                store(label, v, Index{split_separator});
            }
        }
    };
    for_ranges(workers, count, place);
    const Index placed = lefts + rights;
    auto copy = [&](int64_t, Index a, Index b) {
        for (Index k = a; k < b; k++) order[k] = scratch[k];
    };
    for_ranges(workers, placed, copy);
    *left_count = lefts;
    *right_count = rights;
}

}  // namespace

template <class Index>
bool measure(const split_graph<Index>& g, split_state<Index>& s, Index members,
             team& workers, Index wide) {
    Index* const order = s.order;
    Index* const queue = s.queue;
    Index* const near = s.distance[0];
    Index* const far = s.distance[1];
    Index* const across = s.distance[2];
    Index* const position = s.position;
    const Index n = s.n;
    // Nodes outside the dissection carry a distance no search takes.
    // The queue is written here too, so that its pages, often fresh from
    // the kernel, are first touched on the team rather than one at a time
    // by the first search.
    auto clear = [&](int64_t, Index first, Index last) {
        for (Index v = first; v < last; v++) near[v] = far[v] = across[v] = -2;
        for (Index v = first; v < last; v++) queue[v] = 0;
        if (position != nullptr) {
            for (Index v = first; v < last; v++) position[v] = -1;
        }
    };
    for_ranges(workers, n, clear);
    uint64_t edges[stage_max_ranges];
    auto enter = [&](int64_t r, Index first, Index last) {
        uint64_t sum = 0;
        for (Index k = first; k < last; k++) {
            const Index v = order[k];
            near[v] = far[v] = across[v] = -1;
            sum += static_cast<uint64_t>(g.length[v]);
        }
        edges[r] = sum;
    };
    for_ranges(workers, members, enter);
    // A level goes to the team when its lists hold some split_team_edges
    // entries (split_loose_edges in a loose search), judged by the average
    // length of a list; a width given serves both.
    uint64_t total = 0;
    for (int r = 0; r < stage_ranges(members); r++) total += edges[r];
    uint64_t average = members > 0 ? total / static_cast<uint64_t>(members) : 0;
    if (average == 0) average = 1;
    // The loose searches' levels of a graph of short lists run on the team
    // by owner, in the heap places; with longer lists a node's own work
    // outweighs what taking levels stretch by stretch costs in the caches,
    // and the owners' blocks are lopsided on a 9- or 27-point grid (a third
    // of a level in one plane, in one block).
    const owner_scratch<Index> owned{
        total <= split_owned_degree * static_cast<uint64_t>(members)
            ? position
            : nullptr,
        n};
    Index loose_wide = wide;
    if (wide <= 0) {
        wide = static_cast<Index>(split_team_edges / average + 1);
        loose_wide = static_cast<Index>(split_loose_edges / average + 1);
    }
    // The first search of every component, in the order of their lowest
    // nodes; the queue then holds each component level by level, its root
    // (distance 0) first, and last the node that one thread's search would
    // list last, where the far search starts. The ends of the first few
    // components are kept; the later ones are found again by their roots.
    //
    // Only that last node needs the exact search's order. So where the
    // loose searches go by owner, the first one is loose too, and stands
    // when its last level holds a single node (the far corner of a 5- or
    // 7-point grid) or the team took none of its levels (then its queue is
    // one thread's); otherwise the component is searched again exactly.
    const bool first_loose = owned.own != nullptr && workers.size() > 1;
    Index tail = 0;
    Index unused = 0;
    Index ends[split_known_components];
    Index components = 0;
    Index large_begin = 0;
    Index large_end = 0;
    for (Index k = 0; k < members; k++) {
        const Index root = order[k];
        if (near[root] != -1) continue;
        const Index begin = tail;
        bool exact = !first_loose;
        if (first_loose) {
            search_front<Index> front = start_search(near, queue, tail, root);
            expand(g, near, queue, front, Index{-1}, &unused, workers,
                   loose_wide, true, false, owned);
            tail = front.end;
            if (front.teamed && tail - begin > 1 &&
                near[queue[tail - 2]] == near[queue[tail - 1]]) {
                auto forget = [&](int64_t, Index a, Index b) {
                    for (Index q = begin + a; q < begin + b; q++) {
                        near[queue[q]] = -1;
                    }
                };
                for_ranges(workers, tail - begin, forget);
                exact = true;
            }
        }
        if (exact) {
            tail = search(g, near, queue, begin, root, Index{-1}, &unused,
                          workers, wide, false);
        }
        if (components < split_known_components) ends[components] = tail;
        components++;
        if (tail - begin > members / 2) {
            large_begin = begin;
            large_end = tail;
        }
    }
    // A component of most of the graph that is plainly not worth cutting
    // spares the other searches.
    if (large_end > large_begin &&
        hopeless(queue, near, large_begin, large_end)) {
        return false;
    }
    Index c = 0;
    for (Index begin = 0; begin < members; c++) {
        Index end = begin + 1;
        if (c < split_known_components) {
            end = ends[c];
        } else {
            while (end < members && near[queue[end]] != 0) end++;
        }
        const Index middle = begin + (end - begin) / 2;
        Index middle_level = 0;
        // A large component's across search needs only the far search's
        // middle level. So on a team the far search stops once that level
        // is listed, and where the team has not proved faster than one
        // thread on its levels so far (a 2D mesh's narrow levels), the
        // across search starts at once and runs beside the rest of the far
        // search, each on a thread of its own, with the refinement's heap
        // places (free until the cuts) for its queue.
        const bool may_stop = position != nullptr && workers.size() > 1 &&
                              end - begin >= split_beside_size;
        search_front<Index> front =
            start_search(far, queue, begin, queue[end - 1]);
        bool ended = expand(g, far, queue, front, middle, &middle_level,
                            workers, loose_wide, true, may_stop, owned);
        if (!ended && front.teamed && !front.pace.given_up) {
            ended = expand(g, far, queue, front, middle, &middle_level,
                           workers, loose_wide, true, false, owned);
        }
        // The third search starts at an end of the far search's middle
        // level: the node of that level farthest from the first root (the
        // lowest of those). The queue holds the component level by level
        // of the far search, as far as it has gone, so that level is the
        // stretch around middle.
        Index across_root = NONE;
        const Index level_last =
            level_end(queue, far, middle, front.end, middle_level);
        for (Index q = level_begin(queue, far, begin, middle); q < level_last;
             q++) {
            const Index v = queue[q];
            if (across_root == NONE || near[v] > near[across_root] ||
                (near[v] == near[across_root] && v < across_root)) {
                across_root = v;
            }
        }
        if (ended) {
            search(g, across, queue, begin, across_root, Index{-1}, &unused,
                   workers, loose_wide, true, owned);
        } else {
            auto both = [&](int64_t k) {
                if (k == 0) {
                    expand(g, far, queue, front, middle, &middle_level,
                           workers, Index{0}, true, false, {nullptr, 0});
                } else {
                    search(g, across, position, begin, across_root, Index{-1},
                           &unused, workers, Index{0}, true);
                }
            };
            for_items(workers, 2, both);
            auto vacate = [&](int64_t, Index first, Index last) {
                for (Index q = begin + first; q < begin + last; q++) {
                    position[q] = -1;
                }
            };
            for_ranges(workers, end - begin, vacate);
        }
        begin = end;
    }
    return true;
}

template <class Index>
void bisect(const split_graph<Index>& g, split_state<Index>& s, Index d,
            team* workers) {
    const Index first = s.domain_first[d];
    const Index count = s.domain_count[d];
    const Index left = 2 * d + 1;
    const Index right = 2 * d + 2;
    Index* const order = s.order;
    Index* const queue = s.queue;
    Index* const label = s.label;
    if (count == 0) {
        s.domain_first[left] = s.domain_first[right] = first;
        s.domain_count[left] = s.domain_count[right] = 0;
        return;
    }

    // The distance whose median level is the smallest cut. A domain whose
    // parent left its distances' bounds at the start of its scratch counts
    // the levels of all three within those bounds in one pass, and finds
    // its own bounds among the counts; any other domain finds its bounds
    // first and counts each distance's levels apart.
    Index low[split_distances];
    Index high[split_distances];
    Index cuts[split_distances];
    Index levels[split_distances];
    if (workers != nullptr) {
        levels_on_team(*workers, s, first, count, low, high, cuts, levels);
    } else if (!levels_within_parent(s, d, low, high, cuts, levels)) {
        for (int f = 0; f < split_distances; f++) {
            low[f] = high[f] = s.distance[f][order[first]];
        }
        for (Index k = first; k < first + count; k++) {
            const Index v = order[k];
            for (int f = 0; f < split_distances; f++) {
                const Index x = s.distance[f][v];
                if (x < low[f]) low[f] = x;
                if (x > high[f]) high[f] = x;
            }
        }
        for (int f = 0; f < split_distances; f++) {
            median(order + first, s.distance[f], queue + first, count, low[f],
                   high[f], &cuts[f], &levels[f]);
        }
    }
    int chosen = 0;
    for (int f = 0; f < split_distances; f++) {
        if (levels[f] < levels[chosen]) chosen = f;
    }

    // A level starts the separator of the cut being tried, whose labels
    // tell the domain's nodes from those around it. Its nodes are listed at
    // the end of the domain's scratch, where the refinement keeps the list
    // of the separator it leaves. The sizes of the sides land in sizes[];
    // returns the separator's.
    Index* const list_end = queue + first + count;
    Index sizes[2] = {0, 0};
    // The part of the labels holding the best cut so far (-1 before the
    // first), its sides' sizes, and the part the next cut is tried in.
    int best_part = -1;
    Index best_sizes[2] = {0, 0};
    auto trial_part = [&]() { return best_part == 0 ? 1 : 0; };
    auto won = [&](int part) {
        best_part = part;
        best_sizes[0] = sizes[0];
        best_sizes[1] = sizes[1];
    };
    // The refinement and the clean-up of a cut in `part` whose separator
    // of best nodes is listed; returns the separator's size.
    auto finish = [&](Index best, int part) {
        const cut_labels<Index> code = cut_labels<Index>::of(d, part);
        if (s.position != nullptr) {
            best = refine(g, s, first, count, code, sizes);
        }
        // A separator node with no neighbour on one side separates nothing
        // and joins the other side (where the refinement's balance kept it
        // back).
        const domain_view<Index> view{&g, label, code};
        for (int side = 0; side < 2; side++) {
            for (Index* p = list_end - best; p < list_end; p++) {
                const Index v = *p;
                const Index l = load(label, v);
                if (code.side(l) != 2 || touches(view, v, 1 - side)) {
                    continue;
                }
                store(label, v, code.with(l, side));
                sizes[side]++;
            }
        }
        return count - sizes[0] - sizes[1];
    };
    // The cut at the chosen level of distance f, in the trial part.
    auto start = [&](int f) {
        const int part = trial_part();
        const cut_labels<Index> code = cut_labels<Index>::of(d, part);
        const bool keep_other = best_part >= 0;
        const Index* const distance = s.distance[f];
        const Index cut = cuts[f];
        const Index best = levels[f];
        sizes[0] = sizes[1] = 0;
        Index j = 0;
        for (Index k = first; k < first + count; k++) {
            const Index v = order[k];
            const Index x = distance[v];
            const int side = x < cut ? 0 : x > cut ? 1 : 2;
            store(
                label, v,
                keep_other ? code.with(load(label, v), side) : code.only(side));
            if (side == 2) {
                list_end[j++ - best] = v;
            } else {
                sizes[side]++;
            }
        }
        const Index size = finish(best, part);
        return size;
    };
    // The thinnest level starts the cut. A domain of fewer than
    // split_trial_size nodes whose level the refinement could shrink (on a
    // grid it is minimal already) also tries the other distances whose
    // level is at most twice as wide, and keeps the smallest refined cut
    // (the first tried among equals).
    // The refinement only makes a cut better; it never turns a domain the
    // thinnest level would leave whole into a cut one, since a small
    // separator found where no level is thin (a small-world graph) does not
    // pay for the fill of the block it leaves. Such a domain is not cut at
    // all, so no cut is tried.
    const Index widest = widest_cut(count, d);
    const bool level_too_wide = levels[chosen] > widest;
    Index best = levels[chosen];
    if (!level_too_wide) {
        best = start(chosen);
        won(0);
    }
    if (!level_too_wide && s.position != nullptr && count < split_trial_size &&
        best < levels[chosen]) {
        const int first_choice = chosen;
        for (int f = 0; f < split_distances; f++) {
            if (f == first_choice || levels[f] > 2 * levels[first_choice]) {
                continue;
            }
            const int part = trial_part();
            const Index size = start(f);
            if (size < best) {
                best = size;
                chosen = f;
                won(part);
            }
        }
    }
    sizes[0] = best_sizes[0];
    sizes[1] = best_sizes[1];
    // A cut through more than the widest separator (widest_cut) stays
    // whole, as the left child.
    // A domain far longer than the cut is wide (a band, a strip) is no
    // better for being cut either: every front inside the pieces would carry
    // the separators beside it, which doubles the fill of a band.
    const Index span = high[chosen] - low[chosen] + 1;
    auto refused = [&](Index separator_size) {
        return separator_size > widest ||
               (separator_size > 0 && span > split_thin * separator_size) ||
               sizes[0] == 0 || sizes[1] == 0;
    };
    // A domain of moderate size is also cut by the multilevel method, whose
    // cut, refined as a level's is, wins where it is smaller and is not
    // refused itself; otherwise the level's cut, kept meanwhile, stands. It
    // may cut a domain whose levels are all too wide, if its separator is
    // thin enough itself.
    bool multilevel_won = false;
    if (s.coarse == nullptr && s.provide_coarse != nullptr &&
        s.position != nullptr && !level_too_wide && !refused(best)) {
        s.provide_coarse(s, s.provide_context);
    }
    if (s.coarse != nullptr && s.position != nullptr &&
        count <= split_multilevel_size) {
        const int part = trial_part();
        if (multilevel(g, s, d, cut_labels<Index>::of(d, part), best_part >= 0,
                       sizes)) {
            const Index size = finish(count - sizes[0] - sizes[1], part);
            multilevel_won = size < best && !refused(size);
            if (multilevel_won) {
                best = size;
                won(part);
            }
        }
        sizes[0] = best_sizes[0];
        sizes[1] = best_sizes[1];
    }
    if ((level_too_wide && !multilevel_won) || refused(best)) {
        s.domain_first[left] = first;
        s.domain_count[left] = count;
        s.domain_first[right] = first + count;
        s.domain_count[right] = 0;
        for (Index k = first; k < first + count; k++) {
            store(label, order[k], left);
        }
        leave_bounds(s, left, low, high);
        return;
    }

    // The children's nodes, each side in ascending order, replace the
    // domain's in order and take their labels: the left ones in place, the
    // right ones through the scratch.
    const cut_labels<Index> code = cut_labels<Index>::of(d, best_part);
    if (workers != nullptr) {
        Index lefts = 0;
        Index rights = 0;
        children_on_team(*workers, s, first, count, code, left, right, &lefts,
                         &rights);
        s.domain_first[left] = first;
        s.domain_count[left] = lefts;
        s.domain_first[right] = first + lefts;
        s.domain_count[right] = rights;
        leave_bounds(s, left, low, high);
        leave_bounds(s, right, low, high);
        return;
    }
    Index w = first;
    Index r = first;
    for (Index k = first; k < first + count; k++) {
        const Index v = order[k];
        const int side = code.side(load(label, v));
        if (side == 0) {
            store(label, v, left);
            order[w++] = v;
        } else if (side == 1) {
            store(label, v, right);
            queue[r++] = v;
        } else {
            store(label, v, Index{split_separator});
        }
    }
    s.domain_first[left] = first;
    s.domain_count[left] = w - first;
    s.domain_first[right] = w;
    s.domain_count[right] = r - first;
    for (Index k = first; k < r; k++) order[w++] = queue[k];
    leave_bounds(s, left, low, high);
    leave_bounds(s, right, low, high);
}

template bool measure<int32_t>(const split_graph<int32_t>&,
                               split_state<int32_t>&, int32_t, team&, int32_t);
template bool measure<int64_t>(const split_graph<int64_t>&,
                               split_state<int64_t>&, int64_t, team&, int64_t);
template void bisect<int32_t>(const split_graph<int32_t>&,
                              split_state<int32_t>&, int32_t, team*);
template void bisect<int64_t>(const split_graph<int64_t>&,
                              split_state<int64_t>&, int64_t, team*);

}  // namespace kel
