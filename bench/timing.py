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


def alternating_medians(contenders, rounds, between=None):
    """The median wall time of each contender (name -> fn, or name ->
    (setup, fn) where fn takes what setup() returns), timed in alternating
    rounds: every round calls each one once, in turn, so that a slow phase
    of the machine falls on all of them alike. Untimed before every call:
    `between()` (for example gc.collect, so that no contender pays for
    another's garbage), then the contender's setup."""
    times = {name: [] for name in contenders}
    for _ in range(rounds):
        for name, contender in contenders.items():
            setup, fn = contender if isinstance(contender, tuple) else (None, contender)
            if between is not None:
                between()
            if setup is None:
                start = time.perf_counter()
                fn()
            else:
                prepared = setup()
                start = time.perf_counter()
                fn(prepared)
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(t) for name, t in times.items()}
