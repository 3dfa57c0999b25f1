"""What the module benchmarks share: the optional orjson peer and the median timing."""
import statistics
import time

try:
    import orjson
except ImportError:  # the peer is optional: install it only in a benchmark environment
    orjson = None


def median_seconds(fn, rounds):
    """The median wall time of `rounds` calls of fn()."""
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)
