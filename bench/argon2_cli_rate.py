#!/usr/bin/env python3
"""Derivations per second of the argon2 command-line tool with the stored
password hashes' parameters (Argon2id, 2^16 KiB = 64 MiB, one pass, LANES
lanes), run as JOBS copies at a time, each starting the next derivation as
soon as one ends, for SECONDS. Every run is a new process, so each pays for
starting up and for faulting in its 64 MiB.

usage: argon2_cli_rate.py JOBS LANES SECONDS
prints: "derivations_per_second=R runs=N failed=N seconds=S"
"""
import subprocess
import sys
import threading
import time


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    jobs, lanes, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    if not (0 < jobs <= 256 and 0 < lanes <= 255 and 0 < seconds <= 3600):
        sys.exit("argon2_cli_rate.py: JOBS in 1..256, LANES in 1..255, SECONDS in (0, 3600]")
    command = ["argon2", "benchmarksaltsalt", "-id", "-t", "1", "-m", "16", "-p", str(lanes), "-l", "32", "-r"]
    runs = failed = 0
    lock = threading.Lock()
    started = time.monotonic()
    deadline = started + seconds
    last_end = started

    def loop():
        nonlocal runs, failed, last_end
        while time.monotonic() < deadline:
            ok = subprocess.run(command, input=b"benchmark password", stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, timeout=120).returncode == 0
            with lock:
                runs += ok
                failed += not ok
                last_end = max(last_end, time.monotonic())

    threads = [threading.Thread(target=loop) for _ in range(jobs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = last_end - started
    rate = runs / elapsed if elapsed > 0 else 0.0
    print(f"derivations_per_second={rate:.2f} runs={runs} failed={failed} seconds={elapsed:.1f}", flush=True)


if __name__ == "__main__":
    main()
