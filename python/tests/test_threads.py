"""test_threads.py - the GIL is released while the library runs: two Python
threads order large grids at once (with kel_order and with the parallel
routine), and the main thread keeps running Python code all the while. Not
a speed test: it only checks overlap."""

import threading
import time

import numpy as np

import kel
from conftest import grid


def run_two_orderings(G, call):
    barrier = threading.Barrier(3)
    spans = [None, None]
    results = [None, None]

    def work(k):
        barrier.wait()
        start = time.perf_counter()
        results[k] = call(G)
        spans[k] = (start, time.perf_counter())

    threads = [threading.Thread(target=work, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    barrier.wait()
    # A heartbeat: were the GIL held during an ordering, it would stop for
    # as long as that ordering runs.
    beats = [time.perf_counter()]
    while any(t.is_alive() for t in threads):
        beats.append(time.perf_counter())
    for t in threads:
        t.join()
    return spans, results, np.array(beats)


def overlap_shown(spans, beats, alone):
    """Whether the two calls ran at the same time while the main thread
    kept beating; alone is how long one call takes by itself."""
    (s0, e0), (s1, e1) = spans
    start, end = max(s0, s1), min(e0, e1)
    if end - start < 0.5 * min(e0 - s0, e1 - s1):
        return False  # the orderings did not run at the same time
    inside = beats[(beats >= start) & (beats <= end)]
    if len(inside) < 2:
        return False
    longest_gap = np.diff(np.r_[start, inside, end]).max()
    return longest_gap < 0.25 * alone


def check_threads(call, expected):
    G = grid(800)
    alone = []
    for _ in range(2):
        start = time.perf_counter()
        expected(G, call(G))
        alone.append(time.perf_counter() - start)
    # A loaded machine may stall a thread once; three tries are plenty.
    for _ in range(3):
        spans, results, beats = run_two_orderings(G, call)
        for r in results:
            expected(G, r)
        if overlap_shown(spans, beats, min(alone)):
            return
    raise AssertionError("the two orderings never overlapped: %r" % (spans,))


def test_two_threads_order_at_once():
    perm = kel.order(grid(800)).perm
    check_threads(kel.order,
                  lambda G, r: np.testing.assert_array_equal(r.perm, perm))


def test_two_threads_order_in_parallel_at_once():
    """The parallel routine releases the GIL as well, while its own threads
    run."""
    perm = kel.order(grid(800), threads=2, grain=8192).perm

    def call(G):
        return kel.order(G, threads=2, grain=8192)

    check_threads(call,
                  lambda G, r: np.testing.assert_array_equal(r.perm, perm))


def test_two_threads_count_fill_at_once():
    l_nz = kel.fill(grid(800)).l_nonzeros

    def expected(G, f):
        assert f.l_nonzeros == l_nz

    check_threads(kel.fill, expected)
