"""What the module benchmarks share: the optional orjson peer, the median
timing and the conditions printed with the figures."""
import gc
import os
import platform
import statistics
import time

try:
    import orjson
except ImportError:  # the peer is optional: install it only in a benchmark environment
    orjson = None


def cpus_allowed():
    """The CPUs this thread may run on, in order (PyPy 3.9's os lacks the
    affinity calls: read from /proc)."""
    if hasattr(os, "sched_getaffinity"):
        return sorted(os.sched_getaffinity(0))
    with open("/proc/thread-self/status") as f:
        for line in f:
            if line.startswith("Cpus_allowed_list:"):
                cpus = []
                for part in line.split(":", 1)[1].strip().split(","):
                    first, _, last = part.partition("-")
                    cpus.extend(range(int(first), int(last or first) + 1))
                return cpus
    return list(range(os.cpu_count()))


def cpus_available():
    return len(cpus_allowed())


def conditions():
    """The interpreter, the CPUs and the collector's state, for the header of
    a benchmark whose timed work runs on one thread."""
    return (f"{platform.python_implementation()} {platform.python_version()}; "
            f"{cpus_available()} of {os.cpu_count()} CPUs available, timed on one thread; "
            f"cyclic collector {'enabled' if gc.isenabled() else 'disabled'}")


def median_seconds(fn, rounds):
    """The median wall time of `rounds` calls of fn()."""
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def spread(times):
    """min / median / max of a list of seconds, in milliseconds, as printed
    beside every figure."""
    return (f"{statistics.median(times) * 1e3:9.2f} ms "
            f"(spread {min(times) * 1e3:.2f}-{max(times) * 1e3:.2f})")


def alternating_times(contenders, rounds, between=None):
    """The wall times of each contender (name -> fn, or name -> (setup, fn)
    where fn takes what setup() returns), timed in alternating rounds: every
    round calls each one once, in turn, so that a slow phase of the machine
    falls on all of them alike. Untimed before every call: `between()` (for
    example gc.collect, so that no contender pays for another's garbage),
    then the contender's setup."""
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
    return times


def alternating_medians(contenders, rounds, between=None):
    """The median of each contender's alternating_times."""
    return {name: statistics.median(t)
            for name, t in alternating_times(contenders, rounds, between).items()}
